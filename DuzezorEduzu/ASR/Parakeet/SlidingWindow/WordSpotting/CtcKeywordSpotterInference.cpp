// The CTC log-probability matrix of a stretch of audio: mel model, encoder, log-softmax, and the join of
// overlapping 15 s windows.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcScoreArray.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ModelIO/CompatPrediction.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The blank's log-probability less the bias (when not 0 and inside the row); a bias that is no number
// or leaves the float range would make the blank's score meaningless.
void ctcTakeBlankBias(std::vector<float> &row, int blankId, float blankBias) {
    if (blankBias == 0.0f || blankId < 0 || static_cast<std::size_t>(blankId) >= row.size())
        return;
    static const platform::sys::NumberCheck check("CtcKeywordSpotter");
    float &blank = row[static_cast<std::size_t>(blankId)];
    const float biased = blank - check.finite(blankBias, "blankBias");
    if (std::isfinite(blank) && !std::isfinite(biased))
        check.refuse("blankBias", platform::sys::numberText(blankBias), "one that keeps the blank's score finite");
    blank = biased;
}

// The checked reader of a CTC model's outputs: a refusal is ASRError::processingFailed naming the output.
FiniteOutputReader ctcInferenceOutputs(const MLFeatureProvider &output, std::string model) {
    return FiniteOutputReader(output, [model = std::move(model)](const OutputRefusal &refusal) {
        throw ASRError::processingFailed("CTC " + model + " output " + refusal.text);
    });
}

std::shared_ptr<MLMultiArray> ctcInferenceLengthArray(int64_t length) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    array->dataPointer<int32_t>()[0] = static_cast<int32_t>(length);
    return array;
}

std::string ctcInferenceShapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

CtcKeywordSpotter::AudioInput
CtcKeywordSpotter::prepareAudioArray(std::span<const float> audioSamples) const {
    std::size_t rank = 1;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    const auto &inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    if (auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        rank = audio->second.multiArrayConstraint->shape.size();
        if (audio->second.multiArrayConstraint->dataType == MLMultiArrayDataType::Float16)
            dataType = MLMultiArrayDataType::Float16;
    }
    const std::vector<int64_t> shape =
        rank == 2 ? std::vector<int64_t>{1, maxModelSamples_} : std::vector<int64_t>{maxModelSamples_};
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    const std::size_t valid = std::min(audioSamples.size(), static_cast<std::size_t>(maxModelSamples_));
    if (dataType == MLMultiArrayDataType::Float16)
        platform::coreml::floatToHalf(audioSamples.data(), array->dataPointer<uint16_t>(), valid);
    else
        std::copy_n(audioSamples.data(), valid, array->dataPointer<float>());
    return {std::move(array), static_cast<int>(valid)};
}

std::shared_ptr<MLFeatureProvider>
CtcKeywordSpotter::makeAudioFeatureProvider(const std::shared_ptr<MLMultiArray> &array, int length) const {
    return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"audio", array}, {"audio_length", ctcInferenceLengthArray(length)}});
}

std::shared_ptr<MLFeatureProvider>
CtcKeywordSpotter::makeEncoderInput(const std::shared_ptr<MLMultiArray> &melFeatures,
                                    std::optional<int64_t> melLength) const {
    const auto &shape = melFeatures->shape();
    const int64_t length = melLength.value_or(shape.empty() ? 0 : shape.back());
    // The encoder takes the length as a 32-bit integer: a longer one would reach it wrapped.
    if (length < 1 || length > std::numeric_limits<int32_t>::max())
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    std::map<std::string, std::shared_ptr<MLMultiArray>> inputs{
        {"melspectrogram_features", melFeatures}, {"mel_length", ctcInferenceLengthArray(length)}};
    try {
        auto one =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::Float16);
        one->dataPointer<uint16_t>()[0] = platform::coreml::floatToHalf(1.0f);
        inputs["input_1"] = std::move(one);
    } catch (const std::exception &) {
        // The encoder may do without it.
    }
    return std::make_shared<MLDictionaryFeatureProvider>(inputs);
}

std::vector<float> CtcKeywordSpotter::logSoftmax(std::span<const float> row, float temperature) {
    std::vector<float> result(row.begin(), row.end());
    if (result.empty())
        return result;
    if (temperature != 1.0f) {
        // A temperature that is no positive number, or one so small that a scaled logit leaves the float
        // range, would turn every log-probability into NaN.
        static const platform::sys::NumberCheck check("CtcKeywordSpotter");
        check.positive(temperature, "temperature");
        for (float &value : result) {
            const float scaled = value / temperature;
            if (std::isfinite(value) && !std::isfinite(scaled))
                check.refuse("temperature", platform::sys::numberText(temperature),
                             "one that keeps the logit " + platform::sys::numberText(value) + " finite");
            value = scaled;
        }
    }
    const float maximum = *std::max_element(result.begin(), result.end());
    float sum = 0.0f;
    for (float value : result)
        sum += std::exp(value - maximum);
    const float logSum = std::log(sum);
    for (float &value : result)
        value = (value - maximum) - logSum;
    return result;
}

CtcKeywordSpotter::LogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const LogProbMatrix &rawLogits,
                                                                    int blankId, float temperature,
                                                                    float blankBias) {
    LogProbMatrix result;
    result.reserve(rawLogits.size());
    for (const std::vector<float> &row : rawLogits) {
        std::vector<float> converted = logSoftmax(row, temperature);
        ctcTakeBlankBias(converted, blankId, blankBias);
        result.push_back(std::move(converted));
    }
    return result;
}

CtcKeywordSpotter::LogProbMatrix CtcKeywordSpotter::makeLogProbs(const MLMultiArray &from, float temperature,
                                                                 float blankBias) const {
    const auto &shape = from.shape();
    if (shape.size() != 3 && shape.size() != 4)
        throw ASRError::processingFailed("Unexpected CTC output rank: " + ctcInferenceShapeText(shape));
    // [1, T, V] or [1, V, 1, T]
    const CtcScoreArray scores = shape.size() == 3 ? CtcScoreArray(from, 1, 2) : CtcScoreArray(from, 3, 1);
    LogProbMatrix result;
    result.reserve(static_cast<std::size_t>(scores.frames()));
    std::vector<float> raw(static_cast<std::size_t>(scores.classes()));
    for (int64_t t = 0; t < scores.frames(); ++t) {
        for (int64_t v = 0; v < scores.classes(); ++v)
            raw[static_cast<std::size_t>(v)] = scores(t, v);
        std::vector<float> row = logSoftmax(raw, temperature);
        ctcTakeBlankBias(row, blankId_, blankBias);
        result.push_back(std::move(row));
    }
    return result;
}

CtcKeywordSpotter::LogProbMatrix CtcKeywordSpotter::trimLogProbs(LogProbMatrix logProbs,
                                                                 int audioSampleCount) const {
    if (logProbs.empty() || audioSampleCount >= maxModelSamples_)
        return logProbs;
    const double samplesPerFrame =
        static_cast<double>(maxModelSamples_) / static_cast<double>(logProbs.size());
    const double needed = std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame);
    const std::size_t valid =
        static_cast<std::size_t>(std::clamp(needed, 1.0, static_cast<double>(logProbs.size())));
    logProbs.resize(valid);
    return logProbs;
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    // A spotter may be built over a model set made in memory; one without its models cannot listen.
    if (!models_.melSpectrogram || !models_.encoder)
        throw ASRError::notLoaded("CtcKeywordSpotter", "CtcModels::load() and a new CtcKeywordSpotter over its models");
    const AudioInput audio = prepareAudioArray(audioSamples);
    const auto melOutput = compatPrediction(*models_.melSpectrogram,
                                            makeAudioFeatureProvider(audio.array, audio.validSamples), {});
    const FiniteOutputReader melOutputs = ctcInferenceOutputs(*melOutput, "MelSpectrogram");
    if (!melOutputs.has("melspectrogram_features"))
        throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    // The features go to the encoder whole: the shape its input takes, or the encoder would refuse them
    // under its own input's name.
    const auto featuresShape = declaredInputShape(*models_.encoder, "melspectrogram_features");
    const std::shared_ptr<MLMultiArray> features =
        featuresShape ? melOutputs.shaped("melspectrogram_features", *featuresShape)
                      : melOutputs.array("melspectrogram_features", 0);

    const auto &featureShape = features->shape();
    std::optional<int64_t> melLength;
    // Every value of the length is judged here, NaN and infinities included.
    if (const auto lengthArray =
            melOutputs.has("mel_length") ? melOutputs.array("mel_length", 0, OutputValues::any) : nullptr;
        lengthArray && lengthArray->count() > 0) {
        // A reported length that is no number, or beyond any length, is an invalid one (0) rather than
        // a conversion without meaning.
        const double reported = lengthArray->value(0);
        melLength =
            std::isfinite(reported) && std::fabs(reported) < 9.0e18 ? static_cast<int64_t>(reported) : 0;
    } else if (!featureShape.empty()) {
        melLength = featureShape.back();
    }
    if (featureShape.size() == 4)
        melLength = featureShape[2];

    const auto encoderOutput = compatPrediction(*models_.encoder, makeEncoderInput(features, melLength), {});
    const FiniteOutputReader encoderOutputs = ctcInferenceOutputs(*encoderOutput, "encoder");
    std::string scoresName = "ctc_head_raw_output";
    if (!encoderOutputs.has(scoresName))
        scoresName = "ctc_head_output";
    if (!encoderOutputs.has(scoresName))
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    // Read as [1, frames, classes] or [1, classes, 1, frames]: an axis more in front would otherwise be
    // taken for the other layout. Log-probabilities may hold minus infinity (a token the head rules
    // out). A head without frames gives no log probabilities, which the rescorers skip; one without
    // classes scores no token, not even the blank.
    const int64_t framesByClasses[] = {1, -1, -1};
    const int64_t classesByFrames[] = {1, -1, 1, -1};
    const bool classesFirst = encoderOutputs.array(scoresName, 0, OutputValues::any)->shape().size() == 4;
    const std::shared_ptr<MLMultiArray> scores =
        classesFirst ? encoderOutputs.shaped(scoresName, classesByFrames, OutputValues::finiteOrMinusInfinity)
                     : encoderOutputs.shaped(scoresName, framesByClasses, OutputValues::finiteOrMinusInfinity);
    if (scores->shape()[classesFirst ? 1 : 2] == 0)
        throw ASRError::processingFailed("CTC encoder output `" + scoresName + "` has shape " +
                                         ctcInferenceShapeText(scores->shape()) + ", with no classes");

    LogProbMatrix logProbs =
        trimLogProbs(makeLogProbs(*scores, temperature_, blankBias_), audio.validSamples);
    const int rows = static_cast<int>(logProbs.size());
    // A row is one encoder step, whatever share of the padded window the real samples fill: samples over
    // rows is shorter than a step, and times taken from it drift the longer the audio.
    const double frameDuration = rows == 0 ? 0.0 : encoderStepSeconds();
    return {std::move(logProbs), frameDuration, rows, audio.validSamples};
}

std::vector<std::pair<std::size_t, std::size_t>>
CtcKeywordSpotter::chunkRanges(std::size_t sampleCount) const {
    const std::size_t window = static_cast<std::size_t>(maxModelSamples_);
    const std::size_t stride = window - static_cast<std::size_t>(chunkOverlapSamples_);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t start = 0; start < sampleCount; start += stride) {
        ranges.emplace_back(start, std::min(sampleCount, start + window));
        if (start + window >= sampleCount)
            break;
    }
    return ranges;
}

float CtcKeywordSpotter::averagedLogProb(float a, float b) {
    const float mx = std::max(a, b);
    if (mx == -std::numeric_limits<float>::infinity())
        return mx;
    return mx + std::log(std::exp(a - mx) + std::exp(b - mx)) - std::numbers::ln2_v<float>;
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
    // One window after another: each reads a view of the caller's samples.
    std::vector<CtcLogProbResult> windows;
    for (const auto &[start, end] : chunkRanges(audioSamples.size()))
        windows.push_back(computeWithStagedModels(audioSamples.subspan(start, end - start)));
    if (windows.empty() || !(windows.front().frameDuration > 0))
        return {};

    const double frameDuration = windows.front().frameDuration;
    const std::vector<std::pair<std::size_t, std::size_t>> ranges = chunkRanges(audioSamples.size());
    LogProbMatrix joined;
    for (std::size_t index = 0; index < windows.size(); ++index) {
        LogProbMatrix &rows = windows[index].logProbs;
        if (rows.empty())
            continue;
        std::size_t shared = 0;
        if (index > 0) {
            // Each window's rows go where its first sample lies, the nearest whole step: a stride that is
            // no whole number of steps then errs by half a step at most instead of adding up window by
            // window.
            const double startStep = static_cast<double>(ranges[index].first) /
                                     static_cast<double>(ASRConstants::samplesPerEncoderFrame);
            const auto startRow = static_cast<std::size_t>(std::llround(startStep));
            const std::size_t overlap = joined.size() > startRow ? joined.size() - startRow : 0;
            shared = std::min(rows.size(), std::min(joined.size(), overlap));
            for (std::size_t q = 0; q < shared; ++q) {
                std::vector<float> &kept = joined[joined.size() - shared + q];
                const std::vector<float> &incoming = rows[q];
                if (kept.empty() || incoming.empty())
                    continue;
                const std::size_t width = std::min(kept.size(), incoming.size());
                kept.resize(width);
                for (std::size_t v = 0; v < width; ++v)
                    kept[v] = averagedLogProb(kept[v], incoming[v]);
            }
        }
        joined.insert(joined.end(),
                      std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(shared)),
                      std::make_move_iterator(rows.end()));
    }
    const int rowCount = static_cast<int>(joined.size());
    return {std::move(joined), frameDuration, rowCount, static_cast<int>(audioSamples.size())};
}

} // namespace DuzezorEduzu
