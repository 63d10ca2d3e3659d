#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
namespace frameArrays = FeatureFrameArrays;

namespace {

const AppLogger &senseVoiceManagerLogger() {
    static const AppLogger value("SenseVoiceManager");
    return value;
}

constexpr std::array<std::string_view, 6> senseVoiceLanguageTags = {"zh", "en", "yue",
                                                                    "ja", "ko", "nospeech"};

const platform::text::UnicodeText::Regex &senseVoiceTagPattern() {
    static const platform::text::UnicodeText::Regex pattern(icu::UnicodeString(u"<\\|([^|]*)\\|>"));
    return pattern;
}

const platform::text::UnicodeText::Regex &senseVoiceTagRemoval() {
    static const platform::text::UnicodeText::Regex pattern(icu::UnicodeString(u"<\\|[^|]*\\|>"));
    return pattern;
}

std::string senseVoiceUtf8(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string senseVoiceTrimSpacesAndTabs(const std::string &text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           DownloadProgressHandler progressHandler,
                                                           const ModelHub::CallOptions &options) {
    return std::make_unique<SenseVoiceManager>(
        SenseVoiceModels::downloadAndLoad(precision, std::move(progressHandler), options),
        SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) {
    return transcribeDetailed(audio).text;
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path &audioURL) {
    const AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribeDetailed(samples).text;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    // One NaN or infinite sample poisons the features around it, and a finite one far beyond full scale
    // overflows them: refuse rather than lose text.
    StreamIntake::requireTakeable(audio);
    std::lock_guard lock(operationLock_);
    const auto features = runPreprocessor(audio);
    const auto [logits, validFrames] = runEncoder(*features);
    return splitTags(decodeRaw(*logits, validFrames));
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string &raw) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(raw);
    SenseVoiceTranscription result;
    // The inner text of each match is its first group: the two markers are two units on each side.
    for (const auto &[start, end] : senseVoiceTagPattern().matches(text))
        result.tags.push_back(senseVoiceUtf8(text.tempSubStringBetween(start + 2, end - 2)));
    icu::UnicodeString stripped = text;
    senseVoiceTagRemoval().replaceAll(stripped, icu::UnicodeString());
    result.text = senseVoiceTrimSpacesAndTabs(senseVoiceUtf8(stripped));
    const auto language = std::find_if(result.tags.begin(), result.tags.end(), [](const std::string &tag) {
        return std::find(senseVoiceLanguageTags.begin(), senseVoiceLanguageTags.end(), tag) !=
               senseVoiceLanguageTags.end();
    });
    if (language != result.tags.end())
        result.language = *language;
    else if (!result.tags.empty())
        result.language = result.tags.front();
    return result;
}

std::vector<int> SenseVoiceManager::collapse(const std::vector<int> &ids) {
    std::vector<int> collapsed;
    std::optional<int> previous;
    for (const int id : ids) {
        if (id != SenseVoiceConfig::blankId && id != previous)
            collapsed.push_back(id);
        previous = id;
    }
    return collapsed;
}

namespace {

// The checked reader of a SenseVoice model's outputs; shapes are compared by the caller.
FiniteOutputReader senseVoiceOutputs(const platform::coreml::MLFeatureProvider &output, std::string model) {
    return FiniteOutputReader(output, [model = std::move(model)](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed("SenseVoice " + model + " produced no `" + refusal.output + "`");
        throw ASRError::processingFailed("SenseVoice " + model + " " + refusal.text);
    });
}

} // namespace

std::shared_ptr<MLMultiArray> SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"waveform", frameArrays::scaledWaveform(audio, SenseVoiceConfig::waveformScale)}});
    const auto output = models_.preprocessor->prediction(input);
    auto features = senseVoiceOutputs(*output, "preprocessor").array("features", 0);
    const auto &shape = features->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[2] != SenseVoiceConfig::featureDim)
        throw ASRError::processingFailed("SenseVoice preprocessor `features` has shape " +
                                         frameArrays::shapeText(shape) + "; expected [1, frames, " +
                                         std::to_string(SenseVoiceConfig::featureDim) + "]");
    return features;
}

std::pair<std::shared_ptr<MLMultiArray>, int>
SenseVoiceManager::runEncoder(const MLMultiArray &features) const {
    int validFrames = static_cast<int>(std::min<int64_t>(features.shape()[1], INT32_MAX));
    if (validFrames > SenseVoiceConfig::maxFrames) {
        senseVoiceManagerLogger().warning("Audio exceeds max length; truncating " +
                                          std::to_string(validFrames) + " → " +
                                          std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        validFrames = SenseVoiceConfig::maxFrames;
    }
    const int bucket = SenseVoiceConfig::pickBucket(validFrames);
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"speech", frameArrays::paddedFrames(features, validFrames, bucket, SenseVoiceConfig::featureDim)},
        {"speech_lengths", frameArrays::int32Scalar(validFrames)},
        {"language", frameArrays::int32Scalar(language_)},
        {"textnorm", frameArrays::int32Scalar(textNorm_)}});
    const auto output = models_.encoder->prediction(input);
    // Logits may hold minus infinity (a token the model never chooses).
    auto logits =
        senseVoiceOutputs(*output, "encoder").array("ctc_logits", 0, OutputValues::finiteOrMinusInfinity);
    const auto &shape = logits->shape();
    if (shape.size() != 3 || shape[0] < 1)
        throw ASRError::processingFailed("SenseVoice encoder `ctc_logits` has shape " +
                                         frameArrays::shapeText(shape) + "; expected [1, positions, V]");
    // Fewer positions than frames, or no vocabulary, would decode as empty text reported as a success.
    if (shape[1] < validFrames || shape[2] < 1)
        throw ASRError::processingFailed("SenseVoice encoder `ctc_logits` has shape " +
                                         frameArrays::shapeText(shape) + "; expected [1, at least " +
                                         std::to_string(validFrames) + " positions, V]");
    return {std::move(logits), validFrames + SenseVoiceConfig::numQueryTokens};
}

std::string SenseVoiceManager::decodeRaw(const MLMultiArray &logits, int validFrames) const {
    const int positions = static_cast<int>(std::min<int64_t>(logits.shape()[1], validFrames));
    return decodeCtcTokenIds(collapse(LogitsArgmax::argmaxPerFrame(logits, positions)), models_.vocabulary);
}

} // namespace DuzezorEduzu
