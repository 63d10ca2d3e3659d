#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <cmath>
#include <functional>
#include <limits>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The checked reader of one prediction: every refusal names the output, a missing one in
// `missingText(output)`.
FiniteOutputReader unifiedOutputs(const MLFeatureProvider &output,
                                  std::function<std::string(const std::string &)> missingText) {
    return FiniteOutputReader(output, [missingText = std::move(missingText)](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed(missingText(refusal.output));
        throw ASRError::processingFailed("Unified " + refusal.text);
    });
}

std::shared_ptr<MLMultiArray> unifiedScalarInt32(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
    array->dataPointer<std::int32_t>()[0] = value;
    return array;
}

// Element 0 of "token_id" as a token id: one no token or blank has would be dropped without a word,
// leaving words out of the text.
std::int32_t unifiedTokenId(const MLMultiArray &tokenIds, std::int32_t blank) {
    if (tokenIds.count() < 1)
        throw ASRError::processingFailed("Unified joint decision returned an empty token_id");
    const double value = tokenIds.value(0);
    if (!std::isfinite(value) || value < 0 || value > blank)
        throw ASRError::processingFailed(
            "Unified joint decision returned a token_id out of range: \"token_id\" holds " +
            StringUtils::formatDecimal(value) + ", outside the vocabulary and blank (0-" +
            std::to_string(blank) + ")");
    return static_cast<std::int32_t>(value);
}

} // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(ModelPtr decoderModel, ModelPtr jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)) {
    if (jointDecisionModel_) {
        decoderStepShape_ = declaredInputShape(*jointDecisionModel_, "decoder_step");
        if (const auto shape = declaredInputShape(*jointDecisionModel_, "encoder_step");
            shape && shape->size() == 3)
            encoderWidth_ = (*shape)[1];
    }
    reset();
}

UnifiedRnntDecoder::ArrayPtr UnifiedRnntDecoder::zeroState() const {
    return std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{config_.decoderLayers(), 1, config_.decoderHidden()},
        MLMultiArrayDataType::Float32);
}

void UnifiedRnntDecoder::reset() {
    ArrayPtr h = zeroState();
    ArrayPtr c = zeroState();
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

UnifiedRnntDecoder::Step UnifiedRnntDecoder::runDecoder(std::int32_t token, const ArrayPtr &h,
                                                        const ArrayPtr &c) const {
    const UnifiedDecoderFeatureProvider inputs(h, c, unifiedScalarInt32({1, 1}, token),
                                               unifiedScalarInt32({1}, 1));
    const auto output = decoderModel_->prediction(inputs);
    const FiniteOutputReader outputs = unifiedOutputs(
        *output, [](const std::string &name) { return "Unified decoder failed: `" + name + "` is missing"; });
    // The state goes into the next step: the shape of the one it replaces. "decoder" goes to the joint
    // untouched: the shape the joint takes, when it declares one.
    ArrayPtr hOut = outputs.shaped("h_out", h->shape());
    ArrayPtr cOut = outputs.shaped("c_out", c->shape());
    ArrayPtr out =
        decoderStepShape_ ? outputs.shaped("decoder", *decoderStepShape_) : outputs.array("decoder");
    return Step{std::move(out), std::move(hOut), std::move(cOut)};
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray &encoded,
                                                                     std::int64_t frameBegin,
                                                                     std::int64_t frameEnd,
                                                                     std::int64_t globalFrameOffset) {
    const auto &shape = encoded.shape();
    if (shape.size() < 3)
        throw ASRError::processingFailed("Unified encoder output has fewer than three dimensions");
    const std::int64_t frames = shape[2];
    const std::int64_t hidden = shape[1];
    // Each frame goes to the joint decision as its "encoder_step": the width it takes.
    if (encoderWidth_ >= 0 && hidden != encoderWidth_)
        throw ASRError::processingFailed("Unified encoder output `encoder` holds frames of " +
                                         std::to_string(hidden) +
                                         " values, the joint decision's `encoder_step` "
                                         "takes " +
                                         std::to_string(encoderWidth_));
    if (frameBegin < 0 || frameEnd > frames || (frameBegin < frameEnd && shape[0] < 1))
        throw ASRError::processingFailed(
            "Unified decoder frame range outside the encoder output: frameBegin " +
            std::to_string(frameBegin) + ", frameEnd " + std::to_string(frameEnd) + " of " +
            std::to_string(frames) + " frames");
    // An emission's frame is t + globalFrameOffset: no negative frames, and no sum past 64 bits.
    if (globalFrameOffset < 0 || globalFrameOffset > std::numeric_limits<std::int64_t>::max() - frames)
        throw ASRError::processingFailed("Unified decoder globalFrameOffset " +
                                         std::to_string(globalFrameOffset) +
                                         " is negative or puts frames past 64 bits");

    std::int32_t token = lastToken_;
    ArrayPtr h = hState_;
    ArrayPtr c = cState_;
    Step step = runDecoder(token, h, c);

    const auto &strides = encoded.strides();
    const bool float32 = encoded.dataType() == MLMultiArrayDataType::Float32;
    const std::int32_t blank = static_cast<std::int32_t>(config_.blankIdx());
    std::vector<Emission> emissions;
    for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
        auto encoderStep = std::make_shared<MLMultiArray>(
            std::vector<std::int64_t>{1, hidden, 1}, MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
        float *out = encoderStep->dataPointer<float>();
        if (float32) {
            const float *in = static_cast<const float *>(encoded.dataPointer());
            for (std::int64_t i = 0; i < hidden; ++i)
                out[i] = in[t * strides[2] + i * strides[1]];
        } else {
            // Another element type is converted rather than read as 32-bit floats past its end.
            for (std::int64_t i = 0; i < hidden; ++i)
                out[i] = static_cast<float>(encoded.value(std::vector<std::int64_t>{0, i, t}));
        }
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame(); ++symbol) {
            const UnifiedJointDecisionFeatureProvider jointInputs(encoderStep, step.out);
            const auto joint = jointDecisionModel_->prediction(jointInputs);
            // An empty token_id is refused below, naming what it lacks.
            const FiniteOutputReader jointOutputs = unifiedOutputs(
                *joint, [](const std::string &name) { return "Unified joint decision missing " + name; });
            const auto tokenIds = jointOutputs.array("token_id", 0);
            const std::int32_t k = unifiedTokenId(*tokenIds, blank);
            if (k == blank)
                break;
            // A joint without token_prob gives no confidence (0).
            const bool scored = jointOutputs.has("token_prob");
            const float p = scored ? jointOutputs.scalar("token_prob") : 0.0f;
            emissions.push_back({k, t + globalFrameOffset, p});
            h = step.h;
            c = step.c;
            step = runDecoder(k, h, c);
            token = k;
        }
    }
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    return emissions;
}

} // namespace DuzezorEduzu
