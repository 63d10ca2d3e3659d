#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoder.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoderError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// One element at a memory offset, converted to float whatever the stored type.
float rnntElementAt(const MLMultiArray &array, std::int64_t offset) {
    switch (array.dataType()) {
    case MLMultiArrayDataType::Float32:
        return static_cast<const float *>(array.dataPointer())[offset];
    case MLMultiArrayDataType::Float16:
        return platform::coreml::halfToFloat(static_cast<const std::uint16_t *>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::Float64:
        return static_cast<float>(static_cast<const double *>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::Int32:
        return static_cast<float>(static_cast<const std::int32_t *>(array.dataPointer())[offset]);
    }
    return 0.0f;
}

std::string rnntShapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The checked reader of one prediction: a missing output is missingOutput, any other refusal
// unexpectedOutput, each naming it.
FiniteOutputReader rnntOutputs(const MLFeatureProvider &output) {
    return FiniteOutputReader(output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw RnntDecoderError::missingOutput(refusal.output);
        throw RnntDecoderError::unexpectedOutput(refusal.output, refusal.text);
    });
}

// The named output as an array holding at least `minimumCount` finite values, or missingOutput /
// unexpectedOutput naming it.
std::shared_ptr<MLMultiArray> rnntRequiredArray(const MLFeatureProvider &output, const std::string &name,
                                                std::int64_t minimumCount = 1) {
    return rnntOutputs(output).array(name, minimumCount);
}

// "h_out" or "c_out": the state that goes into the next step, so of the shape of the one it replaces.
std::shared_ptr<MLMultiArray> rnntNextState(const MLFeatureProvider &output, const std::string &name,
                                            const MLMultiArray &replaced) {
    return rnntOutputs(output).shaped(name, replaced.shape());
}

// Element 0 of "token_id" as a token id; an empty array, or one whose value no token, end of utterance
// or blank has (it would be dropped without a word), is an error naming it.
int rnntTokenOf(const MLMultiArray &tokenIds) {
    if (tokenIds.count() < 1)
        throw RnntDecoderError::unexpectedOutput("token_id", "it holds no element");
    const double value = tokenIds.value(0);
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 || value > RnntDecoder::blankId)
        throw RnntDecoderError::unexpectedOutput(
            "token_id", "element 0 is not a token id: \"token_id\" holds " +
                            StringUtils::formatDecimal(value) + ", outside the vocabulary and blank (0-" +
                            std::to_string(RnntDecoder::blankId) + ")");
    return static_cast<int>(value);
}

std::shared_ptr<MLMultiArray> rnntInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
    array->dataPointer<std::int32_t>()[0] = value;
    return array;
}

} // namespace

RnntDecoder::RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)) {
    const ModelPtr &stepModel = fusedModel_ ? fusedModel_ : jointModel_;
    if (stepModel)
        if (const auto shape = declaredInputShape(*stepModel, "encoder_step"); shape && shape->size() == 3)
            encoderWidth_ = (*shape)[1];
    if (jointModel_)
        decoderStepShape_ = declaredInputShape(*jointModel_, "decoder_step");
    resetState();
}

void RnntDecoder::resetState() {
    state_ = State{makeZeroState(layers, hiddenSize), makeZeroState(layers, hiddenSize), blankId};
}

RnntDecoder::ArrayPtr RnntDecoder::makeZeroState(int layerCount, int hidden) {
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{layerCount, 1, hidden},
                                          MLMultiArrayDataType::Float32);
}

DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray &encoderOutput, int /*timeOffset*/, int skipFrames,
                                        std::optional<int> validOutLen) {
    const auto &shape = encoderOutput.shape();
    if (shape.size() != 3 || shape[0] < 1)
        throw RnntDecoderError::unexpectedOutput("encoder output",
                                                 "expected [1, D, T], got " + rnntShapeText(shape));
    const std::int64_t frames = shape[2];
    const std::int64_t hidden = shape[1];
    const std::int64_t end = validOutLen ? std::min<std::int64_t>(frames, *validOutLen) : frames;

    const State before = state_;
    DecodeResult result;
    try {
        for (std::int64_t t = std::max(skipFrames, 0); t < end; ++t) {
            const ArrayPtr encoderStep = extractEncoderStep(encoderOutput, t, hidden);
            for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
                StepResult step =
                    fusedModel_ ? runFusedStep(*fusedModel_, encoderStep) : runReferenceStep(encoderStep);
                if (step.token == eouId) {
                    result.eouDetected = true;
                    return result;
                }
                if (step.token == blankId)
                    break;
                result.tokenIds.push_back(step.token);
                result.tokenFrames.push_back(static_cast<int>(t));
                state_ = State{std::move(step.hOut), std::move(step.cOut), step.token};
            }
        }
    } catch (...) {
        state_ = before;
        throw;
    }
    return result;
}

RnntDecoder::ArrayPtr RnntDecoder::extractEncoderStep(const MLMultiArray &encoderOutput,
                                                      std::int64_t timeIndex, std::int64_t hiddenDim) {
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hiddenDim, 1},
                                               MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    float *out = step->dataPointer<float>();
    const auto &strides = encoderOutput.strides();
    const std::int64_t base = timeIndex * strides[2];
    if (encoderOutput.dataType() == MLMultiArrayDataType::Float32) {
        const float *in = static_cast<const float *>(encoderOutput.dataPointer());
        for (std::int64_t i = 0; i < hiddenDim; ++i)
            out[i] = in[base + i * strides[1]];
    } else {
        for (std::int64_t i = 0; i < hiddenDim; ++i)
            out[i] = rnntElementAt(encoderOutput, base + i * strides[1]);
    }
    return step;
}

void RnntDecoder::prepareDecoderInput(std::map<std::string, MLFeatureValue> &inputs) const {
    inputs["targets"] = MLFeatureValue::withMultiArray(rnntInt32Array({1, 1}, state_.lastToken));
    inputs["h_in"] = MLFeatureValue::withMultiArray(state_.hState);
    inputs["c_in"] = MLFeatureValue::withMultiArray(state_.cState);
}

RnntDecoder::ArrayPtr RnntDecoder::sliceDecoderStep(const ArrayPtr &decoderOutput) {
    const auto &shape = decoderOutput->shape();
    if (shape.size() != 3 || shape[2] < 2)
        return decoderOutput;
    if (shape[0] < 1)
        throw RnntDecoderError::unexpectedOutput("decoder", "empty batch in " + rnntShapeText(shape));
    const std::int64_t hidden = shape[1];
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hidden, 1},
                                               MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    float *out = step->dataPointer<float>();
    const auto &strides = decoderOutput->strides();
    const std::int64_t base = (shape[2] - 1) * strides[2];
    for (std::int64_t i = 0; i < hidden; ++i)
        out[i] = rnntElementAt(*decoderOutput, base + i * strides[1]);
    return step;
}

RnntDecoder::ArrayPtr RnntDecoder::decoderOutput(const MLFeatureProvider &prediction) const {
    if (!decoderStepShape_)
        return rnntRequiredArray(prediction, "decoder", hiddenSize);
    // What the joint takes, or for a joint taking one step [1, H, 1], any number of steps of it, the
    // last of which goes on.
    std::vector<std::int64_t> expected = *decoderStepShape_;
    if (expected.size() == 3)
        expected[2] = -1;
    ArrayPtr decoder = rnntOutputs(prediction).shaped("decoder", expected);
    if (decoder->count() < 1)
        throw RnntDecoderError::unexpectedOutput("decoder", "it holds no step");
    return decoder;
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const ArrayPtr &encoderStep) const {
    std::map<std::string, MLFeatureValue> decoderInputs;
    prepareDecoderInput(decoderInputs);
    decoderInputs["target_length"] = MLFeatureValue::withMultiArray(rnntInt32Array({1}, 1));
    const auto prediction = decoderModel_->prediction(MLDictionaryFeatureProvider(std::move(decoderInputs)));
    const ArrayPtr decoderStep = sliceDecoderStep(decoderOutput(*prediction));

    std::map<std::string, MLFeatureValue> jointInputs;
    jointInputs["encoder_step"] = MLFeatureValue::withMultiArray(encoderStep);
    jointInputs["decoder_step"] = MLFeatureValue::withMultiArray(decoderStep);
    const auto joint = jointModel_->prediction(MLDictionaryFeatureProvider(std::move(jointInputs)));
    const int token = rnntTokenOf(*rnntRequiredArray(*joint, "token_id"));
    ArrayPtr hOut = rnntNextState(*prediction, "h_out", *state_.hState);
    ArrayPtr cOut = rnntNextState(*prediction, "c_out", *state_.cState);
    return {token, std::move(hOut), std::move(cOut)};
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(const platform::coreml::MLModel &fused,
                                                  const ArrayPtr &encoderStep) const {
    std::map<std::string, MLFeatureValue> inputs;
    prepareDecoderInput(inputs);
    inputs["encoder_step"] = MLFeatureValue::withMultiArray(encoderStep);
    const auto prediction = fused.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    const int token = rnntTokenOf(*rnntRequiredArray(*prediction, "token_id"));
    ArrayPtr hOut = rnntNextState(*prediction, "h_out", *state_.hState);
    ArrayPtr cOut = rnntNextState(*prediction, "c_out", *state_.cState);
    return {token, std::move(hOut), std::move(cOut)};
}

} // namespace DuzezorEduzu
