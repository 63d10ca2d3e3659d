// The reader itself, allowed with its reason in the rule: not reported.
std::shared_ptr<MLMultiArray> FiniteOutputReader::present(const std::string &name, int64_t minimumCount) const {
    const auto value = output_.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}
