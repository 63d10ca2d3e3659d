#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"

#include <string_view>

namespace DuzezorEduzu {

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   PocketTtsComputeUnits computeUnits)
    : logger_("PocketTtsManager"),
      modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        std::move(computeUnits))),
      defaultVoice_(std::move(defaultVoice)), language_(language) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize(const ModelHub::CallOptions &options) {
    platform::sys::ResetCount::Mark startedAt;
    {
        std::lock_guard lock(mutex_);
        startedAt = cleanups_.mark();
    }
    // Loading runs unlocked: the store merges overlapping loads itself.
    modelStore_->loadIfNeeded(options);
    {
        std::lock_guard lock(mutex_);
        if (!cleanups_.isCurrent(startedAt)) // a cleanup() came first: it is not undone
            throw PocketTTSError::processingFailed(cleanedUpWhileLoadingText("PocketTTS"));
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

std::shared_ptr<PocketTtsModelStore> PocketTtsManager::initializedStore() const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_)
        throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return modelStore_;
}

std::string PocketTtsManager::resolvedVoice(const std::optional<std::string> &voice) const {
    if (voice)
        return *voice;
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string &text,
                                                  const std::optional<std::string> &voice, float temperature,
                                                  bool deEss, int maxTokensPerChunk, std::stop_token stop) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, stop).audio;
}

std::vector<uint8_t> PocketTtsManager::synthesize(const std::string &text,
                                                  const PocketTtsVoiceData &voiceData, float temperature,
                                                  bool deEss, int maxTokensPerChunk, std::stop_token stop) {
    SpeakableText::require(text);
    const auto store = initializedStore();
    return PocketTtsSynthesizer::synthesize(store, text, voiceData, temperature, std::nullopt, deEss,
                                            maxTokensPerChunk, language_, stop)
        .audio;
}

PocketTtsSynthesizer::SynthesisResult
PocketTtsManager::synthesizeDetailed(const std::string &text, const std::optional<std::string> &voice,
                                     float temperature, bool deEss, int maxTokensPerChunk,
                                     std::stop_token stop) {
    SpeakableText::require(text);
    const auto store = initializedStore();
    const auto name = resolvedVoice(voice);
    return PocketTtsSynthesizer::synthesize(store, text, name, temperature, std::nullopt, deEss,
                                            maxTokensPerChunk, language_, stop);
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string &text,
                                                           const std::optional<std::string> &voice,
                                                           float temperature, int maxTokensPerChunk,
                                                           std::stop_token stop) {
    SpeakableText::require(text);
    const auto store = initializedStore();
    const auto name = resolvedVoice(voice);
    return PocketTtsSynthesizer::synthesizeStreaming(store, text, name, temperature, std::nullopt,
                                                     maxTokensPerChunk, language_, stop);
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string &text,
                                                           const PocketTtsVoiceData &voiceData,
                                                           float temperature, int maxTokensPerChunk) {
    SpeakableText::require(text);
    const auto store = initializedStore();
    return PocketTtsSynthesizer::synthesizeStreaming(store, text, voiceData, temperature, std::nullopt,
                                                     maxTokensPerChunk, language_);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string> &voice,
                                                                float temperature,
                                                                std::optional<uint64_t> seed,
                                                                std::stop_token stop) {
    const auto store = initializedStore();
    const auto voiceData = store->voiceData(resolvedVoice(voice), stop);
    return buildSession(store, *voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData &voiceData,
                                                                float temperature,
                                                                std::optional<uint64_t> seed) {
    return buildSession(initializedStore(), voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession>
PocketTtsManager::buildSession(const std::shared_ptr<PocketTtsModelStore> &store,
                               const PocketTtsVoiceData &voiceData, float temperature,
                               std::optional<uint64_t> seed) {
    return PocketTtsSynthesizer::makeSession(store, voiceData, temperature, seed, language_);
}

void PocketTtsManager::synthesizeToFile(const std::string &text, const std::filesystem::path &outputURL,
                                        const std::optional<std::string> &voice, float temperature,
                                        bool deEss, int maxTokensPerChunk, std::stop_token stop) {
    const auto audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, stop);
    writeFileReplacing(outputURL,
                       std::string_view(reinterpret_cast<const char *>(audio.data()), audio.size()));
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(const std::string &voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = voice;
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    cleanups_.advance();
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_->isMimiEncoderAvailable();
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path &audioFile,
                                                std::stop_token stop) {
    modelStore_->loadMimiEncoderIfNeeded(stop);
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float> &samples, std::stop_token stop) {
    modelStore_->loadMimiEncoderIfNeeded(stop);
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &to) {
    PocketTtsVoiceCloner::saveVoice(voice, to);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path &audioFile,
                                                      const std::filesystem::path &to, std::stop_token stop) {
    auto voice = cloneVoice(audioFile, stop);
    PocketTtsVoiceCloner::saveVoice(voice, to);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path &from) {
    return PocketTtsVoiceCloner::loadVoice(from);
}

} // namespace DuzezorEduzu
