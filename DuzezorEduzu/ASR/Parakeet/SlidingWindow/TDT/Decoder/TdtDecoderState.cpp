#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    // Two arrays of decoderLayers x 640 floats: within 2^28 values each.
    platform::sys::NumberCheck("TdtDecoderState")
        .inRange(decoderLayers, 1, static_cast<int>((std::int64_t{1} << 28) / ASRConstants::decoderHiddenSize),
                 "decoderLayers");
    const std::vector<std::int64_t> shape{decoderLayers, 1, ASRConstants::decoderHiddenSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::Float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::Float32, true);
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception &error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

TdtDecoderState TdtDecoderState::from(const TdtDecoderState &other) {
    TdtDecoderState copy;
    auto hidden = std::make_shared<MLMultiArray>(other.hiddenState->shape(), MLMultiArrayDataType::Float32);
    auto cell = std::make_shared<MLMultiArray>(other.cellState->shape(), MLMultiArrayDataType::Float32);
    copyData(*hidden, *other.hiddenState);
    copyData(*cell, *other.cellState);
    copy.hiddenState = std::move(hidden);
    copy.cellState = std::move(cell);
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::coreml::MLFeatureProvider &from) {
    // The state goes into the next step: each the shape of the one it replaces, and finite. Both are read
    // before either is adopted.
    const FiniteOutputReader outputs(from, [](const OutputRefusal &refusal) {
        throw ASRError::processingFailed("Invalid decoder output: " + refusal.text);
    });
    const auto read = [&](const char *name, const std::shared_ptr<MLMultiArray> &replaced) {
        if (!outputs.has(name))
            return replaced;
        return replaced ? outputs.shaped(name, replaced->shape()) : outputs.array(name);
    };
    auto hidden = read("h_out", hiddenState);
    auto cell = read("c_out", cellState);
    hiddenState = std::move(hidden);
    cellState = std::move(cell);
}

} // namespace DuzezorEduzu
