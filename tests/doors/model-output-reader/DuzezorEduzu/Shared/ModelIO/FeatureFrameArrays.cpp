// A shared helper allowed with its reason in the rule: not reported.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider &output, const std::string &name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}
