// The end logit taken raw: a NaN never ends the speech.
float endLogit(const MLFeatureProvider &output) {
    const auto value = output.featureValue("is_eos");
    return static_cast<float>(value->multiArrayValue()->value(0));
}

// Through the reader: not reported. A comment naming featueValue("x") or featureValue("x") is no read.
float checkedEndLogit(const MLFeatureProvider &output) {
    return FiniteOutputReader(output, refuse).scalar("is_eos", OutputValues::anyButNaN);
}

std::shared_ptr<MLMultiArray> latent(const std::shared_ptr<MLFeatureProvider> &output) {
    return output -> featureValue("latent_final")->multiArrayValue();
}
