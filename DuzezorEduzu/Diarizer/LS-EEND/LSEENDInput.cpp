#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"

#include <algorithm>
#include <utility>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

void lseendCopyChecked(std::span<const float> values, MLMultiArray &array) {
    if (static_cast<int64_t>(values.size()) != array.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    if (array.isContiguous())
        std::copy(values.begin(), values.end(), array.dataPointer<float>());
    else
        array.assign(values.data(), static_cast<int64_t>(values.size()));
}

} // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata &metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(std::make_shared<MLMultiArray>(
          std::vector<int64_t>{1, metadata.validated().melFrames(), metadata.nMels},
          MLMultiArrayDataType::Float32)),
      decoderMask_(std::make_shared<MLMultiArray>(std::vector<int64_t>{metadata.chunkSize},
                                                  MLMultiArrayDataType::Float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::Float32, false)) {
    refreshOutputBackings();
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features",   "enc_kv", "enc_scale", "enc_conv_cache",
            "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string &name) const {
    const Array *array = nullptr;
    if (name == "features")
        array = &melFeatures_;
    else if (name == "enc_kv")
        array = &state_.encRetKv;
    else if (name == "enc_scale")
        array = &state_.encRetScale;
    else if (name == "enc_conv_cache")
        array = &state_.encConvCache;
    else if (name == "cnn_window")
        array = &state_.cnnWindow;
    else if (name == "dec_kv")
        array = &state_.decRetKv;
    else if (name == "dec_scale")
        array = &state_.decRetScale;
    else if (name == "valid_mask")
        array = &decoderMask_;
    if (!array)
        return std::nullopt;
    return MLFeatureValue::withMultiArray(*array);
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    refreshOutputBackings();
}

void LSEENDInput::setOutputProbs(Array outputProbs) {
    outputProbs_ = std::move(outputProbs);
    refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {"enc_kv_new", state_.encRetKv},
        {"enc_scale_new", state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int> warmupFrames) {
    lseendCopyChecked(decoderMask, *decoderMask_);
    lseendCopyChecked(melFeatures, *melFeatures_);
    warmupFrames_ = warmupFrames ? *warmupFrames
                                 : static_cast<int>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

} // namespace DuzezorEduzu
