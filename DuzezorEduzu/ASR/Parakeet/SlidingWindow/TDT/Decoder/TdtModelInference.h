#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointDecision.h"

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <memory>

namespace DuzezorEduzu {

/// Model runs of one decoding: joint predictions on prepared buffers and the reshaping of the prediction
/// network's output. The output backings of `predictionOptions` are replaced before each prediction, so
/// one value serves one decoding at a time.
struct TdtModelInference {
    platform::coreml::MLPredictionOptions predictionOptions;

    /// Copies encoder frame `timeIndex` into the encoder step, runs the joint model with the three
    /// backings and reads its decision (and, when `needsTopK`, its top-K lists).
    TdtJointDecision runJointPrepared(const EncoderFrameView &encoderFrames, std::int64_t timeIndex,
                                      const platform::coreml::MLMultiArray &preparedDecoderStep,
                                      const platform::coreml::MLModel &model,
                                      const platform::coreml::MLMultiArray &encoderStep,
                                      float *encoderDestPtr, std::int64_t encoderDestStride,
                                      const ReusableJointInputProvider &inputProvider,
                                      const std::shared_ptr<platform::coreml::MLMultiArray> &tokenIdBacking,
                                      const std::shared_ptr<platform::coreml::MLMultiArray> &tokenProbBacking,
                                      const std::shared_ptr<platform::coreml::MLMultiArray> &durationBacking,
                                      bool needsTopK);

    /// The prediction network's "decoder" output ([1, 1, 640] or [1, 640, 1]) copied into a [1, 640, 1]
    /// Float32 array: `into` when given (it must have exactly that shape and type), else a new aligned one.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    normalizeDecoderProjection(const platform::coreml::MLMultiArray &projection,
                               std::shared_ptr<platform::coreml::MLMultiArray> into = nullptr);
};

} // namespace DuzezorEduzu
