#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

namespace DuzezorEduzu {

// One throw-away prediction per model, so the first real chunk does not pay for the first run.
// Errors are swallowed: a model that rejects the dummy inputs just stays cold.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    using platform::coreml::MLDictionaryFeatureProvider;
    using platform::coreml::MLFeatureValue;
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    using platform::coreml::MLPredictionOptions;

    if (!encoder || !cacheChannel || !cacheTime || !cacheLen || !hState || !cState)
        return;
    const NemotronMultilingualStreamingConfig geometry = config();
    const std::int32_t promptId = currentPromptIdValue();
    const auto int32Scalar = [](std::vector<std::int64_t> shape, std::int64_t value) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
        array->dataPointer<std::int32_t>()[0] = static_cast<std::int32_t>(value);
        return array;
    };
    const auto zeros = [](std::vector<std::int64_t> shape) {
        return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
    };
    const auto predictQuietly = [](const ModelPtr &model, const MLDictionaryFeatureProvider &inputs,
                                   const MLPredictionOptions &options) {
        try {
            model->prediction(inputs, options);
        } catch (...) {
        }
    };

    try {
        MLDictionaryFeatureProvider inputs;
        inputs.set("mel", MLFeatureValue::withMultiArray(zeros({1, geometry.melFeatures, geometry.totalMelFrames})));
        inputs.set("mel_length", MLFeatureValue::withMultiArray(int32Scalar({1}, geometry.totalMelFrames)));
        inputs.set("prompt_id", MLFeatureValue::withMultiArray(int32Scalar({1}, promptId)));
        inputs.set("cache_channel", MLFeatureValue::withMultiArray(cacheChannel));
        inputs.set("cache_time", MLFeatureValue::withMultiArray(cacheTime));
        inputs.set("cache_len", MLFeatureValue::withMultiArray(cacheLen));
        predictQuietly(encoder, inputs, {});
    } catch (...) {
    }

    std::shared_ptr<MLMultiArray> token, tokenLength, encoderFrame;
    try {
        token = int32Scalar({1, 1}, geometry.blankIdx);
        tokenLength = int32Scalar({1}, 1);
        encoderFrame = zeros({1, geometry.encoderDim, 1});
    } catch (...) {
        return;
    }
    try {
        MLDictionaryFeatureProvider step;
        step.set("token", MLFeatureValue::withMultiArray(token));
        step.set("token_length", MLFeatureValue::withMultiArray(tokenLength));
        step.set("h_in", MLFeatureValue::withMultiArray(hState));
        step.set("c_in", MLFeatureValue::withMultiArray(cState));
        if (decoderJointArgmax || decoderJoint) {
            step.set("encoder", MLFeatureValue::withMultiArray(encoderFrame));
            predictQuietly(decoderJointArgmax ? decoderJointArgmax : decoderJoint, step, {});
        } else if (decoder && joint) {
            predictQuietly(decoder, step, {});
            MLDictionaryFeatureProvider jointInputs;
            jointInputs.set("encoder", MLFeatureValue::withMultiArray(encoderFrame));
            // The joint's decoder input is 640 wide in every model of this family.
            jointInputs.set("decoder", MLFeatureValue::withMultiArray(zeros({1, 640, 1})));
            predictQuietly(joint, jointInputs, {});
        }
    } catch (...) {
    }
    if (jointNoEncProjBatched) {
        try {
            MLDictionaryFeatureProvider batch;
            batch.set("encoder_proj", MLFeatureValue::withMultiArray(zeros({1, jointNoEncProjBatchedK, 640})));
            batch.set("decoder", MLFeatureValue::withMultiArray(zeros({1, 640, 1})));
            predictQuietly(jointNoEncProjBatched, batch,
                           jointNoEncProjBatchedPredictionOptions ? *jointNoEncProjBatchedPredictionOptions
                                                                  : MLPredictionOptions{});
        } catch (...) {
        }
    }
    logger.info("Model warm-up complete");
}

} // namespace DuzezorEduzu
