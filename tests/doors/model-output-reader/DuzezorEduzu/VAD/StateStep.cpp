// A detector's state fed back into the next chunk, taken raw: a NaN poisons every later chunk.
std::vector<float> nextState(const MLFeatureProvider &result) {
    return result.featureValue("new_hidden_state")->multiArrayValue()->toFloatVector();
}

// Through the reader, the count read stated at the call: not reported.
std::vector<float> checkedState(const MLFeatureProvider &result) {
    return FiniteOutputReader(result, refuse).floats("new_hidden_state", 128);
}
