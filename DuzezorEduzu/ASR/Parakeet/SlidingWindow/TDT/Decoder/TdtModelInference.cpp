#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/StridedCopy.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t inferenceInt32Max = std::numeric_limits<std::int32_t>::max();

// The checked reader of the joint decision's outputs: a refusal is ASRError::processingFailed naming the
// output.
FiniteOutputReader jointDecisionOutputs(const MLFeatureProvider &output) {
    return FiniteOutputReader(output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed("Joint decision output missing " + refusal.output);
        throw ASRError::processingFailed("Joint decision output " + refusal.text);
    });
}

void prefetch(const MLMultiArray &array) {
    if (array.count() > 0) {
        volatile double first = array.value(0);
        volatile double last = array.value(array.count() - 1);
        (void)first;
        (void)last;
    }
}

// The single value of a one-element output, whatever its storage type.
int firstInt(const MLMultiArray &array, const char *name) {
    if (array.dataType() == MLMultiArrayDataType::Int32) {
        return array.dataPointer<std::int32_t>()[array.offsetOf(0)];
    }
    const double value = array.value(0);
    if (!std::isfinite(value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > inferenceInt32Max) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes: \"" +
                                         std::string(name) + "\" holds " + std::to_string(value) +
                                         ", outside 32-bit integers");
    }
    return static_cast<int>(value);
}

float firstFloat(const MLMultiArray &array) {
    if (array.dataType() == MLMultiArrayDataType::Float32) {
        return array.dataPointer<float>()[array.offsetOf(0)];
    }
    return static_cast<float>(array.value(0));
}

// All elements in order: straight from memory when packed, through the strides otherwise.
template <typename T>
std::optional<std::vector<T>> extractTopK(const FiniteOutputReader &output, const std::string &key,
                                          MLMultiArrayDataType expected, const char *typeName,
                                          OutputValues allowed) {
    if (!output.has(key)) {
        return std::nullopt;
    }
    auto array = output.array(key, 0, allowed);
    if (array->dataType() != expected) {
        throw ASRError::processingFailed(std::string("Expected ") + typeName + " for " + key + ", got " +
                                         std::to_string(platform::coreml::rawValue(array->dataType())));
    }
    const auto count = array->count();
    std::vector<T> values(static_cast<std::size_t>(count));
    if (array->isContiguous()) {
        const auto *data =
            static_cast<const std::conditional_t<std::is_same_v<T, int>, std::int32_t, float> *>(
                array->dataPointer());
        for (std::int64_t i = 0; i < count; ++i) {
            values[static_cast<std::size_t>(i)] = static_cast<T>(data[i]);
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            values[static_cast<std::size_t>(i)] = static_cast<T>(array->value(i));
        }
    }
    return values;
}

std::string joinedDimensions(const std::vector<std::int64_t> &shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) {
            text += "x";
        }
        text += std::to_string(shape[i]);
    }
    return text;
}

} // namespace

TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView &encoderFrames, std::int64_t timeIndex, const MLMultiArray &preparedDecoderStep,
    const platform::coreml::MLModel &model, const MLMultiArray &encoderStep, float *encoderDestPtr,
    std::int64_t encoderDestStride, const ReusableJointInputProvider &inputProvider,
    const std::shared_ptr<MLMultiArray> &tokenIdBacking,
    const std::shared_ptr<MLMultiArray> &tokenProbBacking,
    const std::shared_ptr<MLMultiArray> &durationBacking, bool needsTopK) {
    // The destination must hold a whole frame at its stride, inside the encoder-step array.
    // Addresses are compared as integers: the pointer may come from anywhere.
    const auto stepBegin = reinterpret_cast<std::uintptr_t>(encoderStep.dataPointer());
    const auto destination = reinterpret_cast<std::uintptr_t>(encoderDestPtr);
    const auto stepSpan = static_cast<std::int64_t>(encoderStep.byteCount() / sizeof(float));
    const std::int64_t destOffset =
        destination < stepBegin || (destination - stepBegin) % sizeof(float) != 0
            ? -1
            : static_cast<std::int64_t>((destination - stepBegin) / sizeof(float));
    if (encoderStep.dataType() != MLMultiArrayDataType::Float32 || destOffset < 0 ||
        detail::stridedSpan(encoderFrames.hiddenSize(), encoderDestStride) > stepSpan - destOffset) {
        throw ASRError::processingFailed("Encoder step buffer cannot hold one encoder frame");
    }
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);

    prefetch(encoderStep);
    prefetch(preparedDecoderStep);

    // A backing is offered only for an output the model declares: a model without one of them then fails
    // with the missing-output message below rather than with the runtime's complaint about the backing.
    // The three backings stay in place between joint steps; they are only rebuilt after a prediction-network
    // run has replaced them.
    auto &backings = predictionOptions.outputBackings;
    const std::pair<const char *, const std::shared_ptr<MLMultiArray> *> wanted[] = {
        {"token_id", &tokenIdBacking}, {"token_prob", &tokenProbBacking}, {"duration", &durationBacking}};
    const auto &declared = model.modelDescription().outputDescriptionsByName;
    bool current = true;
    std::size_t expected = 0;
    for (const auto &[name, backing] : wanted) {
        if (declared.contains(name)) {
            ++expected;
            const auto found = backings.find(name);
            current = current && found != backings.end() && found->second == *backing;
        }
    }
    if (!current || backings.size() != expected) {
        backings.clear();
        for (const auto &[name, backing] : wanted) {
            if (declared.contains(name)) {
                backings.emplace(name, *backing);
            }
        }
    }

    const auto output = model.prediction(inputProvider, predictionOptions);
    if (!output) {
        throw ASRError::processingFailed("Joint decision output missing token_id");
    }
    // Each holds exactly one value, checked below naming the count.
    const FiniteOutputReader outputs = jointDecisionOutputs(*output);
    const auto tokenId = outputs.array("token_id", 0);
    const auto tokenProb = outputs.array("token_prob", 0);
    const auto duration = outputs.array("duration", 0);
    for (const auto &[name, array] : {std::pair{"token_id", &tokenId}, std::pair{"token_prob", &tokenProb},
                                      std::pair{"duration", &duration}}) {
        if ((*array)->count() != 1) {
            throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes: \"" +
                                             std::string(name) + "\" holds " +
                                             std::to_string((*array)->count()) + " values, not 1");
        }
    }

    TdtJointDecision decision;
    decision.token = firstInt(*tokenId, "token_id");
    decision.probability = firstFloat(*tokenProb);
    decision.durationBin = firstInt(*duration, "duration");

    if (needsTopK) {
        auto ids = extractTopK<int>(outputs, "top_k_ids", MLMultiArrayDataType::Int32, "Int32",
                                    OutputValues::finite);
        // Logits may hold minus infinity (a token the model never chooses).
        auto logits = extractTopK<float>(outputs, "top_k_logits", MLMultiArrayDataType::Float32, "Float32",
                                         OutputValues::finiteOrMinusInfinity);
        if (ids.has_value() != logits.has_value()) {
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        }
        if (ids && ids->size() != logits->size()) {
            throw ASRError::processingFailed(
                "Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                std::to_string(logits->size()));
        }
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

std::shared_ptr<MLMultiArray>
TdtModelInference::normalizeDecoderProjection(const MLMultiArray &projection,
                                              std::shared_ptr<MLMultiArray> into) {
    constexpr std::int64_t hidden = ASRConstants::decoderHiddenSize;
    const auto &shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " + describeShape(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::Float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         describeDataType(projection.dataType()));
    }
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    if (shape[2] == hidden) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == hidden) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + describeShape(shape));
    }
    if (shape[timeAxis] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + describeShape(shape));
    }
    if (into) {
        if (into->dataType() != MLMultiArrayDataType::Float32 ||
            into->shape() != std::vector<std::int64_t>{1, hidden, 1}) {
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                             joinedDimensions(into->shape()));
        }
    } else {
        into = ANEMemoryUtils::createAlignedArray({1, hidden, 1}, MLMultiArrayDataType::Float32, true);
    }
    const std::int64_t destinationStride = into->strides()[1];
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    if (destinationStride > inferenceInt32Max || destinationStride < -inferenceInt32Max) {
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    }
    if (sourceStride > inferenceInt32Max || sourceStride < -inferenceInt32Max) {
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    }
    detail::stridedCopy(hidden, static_cast<const float *>(projection.dataPointer()), sourceStride,
                        static_cast<float *>(into->dataPointer()), destinationStride);
    return into;
}

} // namespace DuzezorEduzu
