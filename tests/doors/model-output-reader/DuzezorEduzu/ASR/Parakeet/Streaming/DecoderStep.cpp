// The state taken raw goes into the next step: a NaN or a short state is never seen.
std::shared_ptr<MLMultiArray> nextHidden(const MLFeatureProvider &output) {
    return StreamingArrayOps::outputArray(output, "h_out");
}

// Through the reader, the mask's minus infinity allowed at the call: not reported.
std::shared_ptr<MLMultiArray> logits(const MLFeatureProvider &output) {
    return StreamingArrayOps::outputs(output, "Joint")
        .array("logits", 1, OutputValues::finiteOrMinusInfinity);
}
