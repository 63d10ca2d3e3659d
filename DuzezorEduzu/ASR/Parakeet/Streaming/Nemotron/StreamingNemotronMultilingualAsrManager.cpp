#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <limits>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

MLModelConfiguration StreamingNemotronMultilingualAsrManager::defaultMLConfiguration() {
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration)
    : lastToken(static_cast<std::int32_t>(NemotronMultilingualStreamingConfig{}.blankIdx)),
      currentPromptId(static_cast<std::int32_t>(NemotronMultilingualStreamingConfig{}.defaultPromptId)),
      mlConfiguration_(configuration ? std::move(*configuration) : defaultMLConfiguration()) {}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

void StreamingNemotronMultilingualAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(stateMutex);
    partialCallback = std::move(callback);
}

namespace {

// Prompt ids reach the encoder as 32-bit integers; a wider one is clamped, never wrapped.
std::int32_t multilingualPromptId32(std::int64_t promptId, const AppLogger &logger) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    if (promptId >= lowest && promptId <= highest)
        return static_cast<std::int32_t>(promptId);
    const std::int64_t clamped = promptId < lowest ? lowest : highest;
    logger.warning("Prompt id " + std::to_string(promptId) + " does not fit 32 bits; using " +
                   std::to_string(clamped));
    return static_cast<std::int32_t>(clamped);
}

} // namespace

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string> &language) {
    std::lock_guard operation(operationMutex);
    std::int32_t promptId = 0;
    {
        std::lock_guard lock(stateMutex);
        promptId = multilingualPromptId32(config_.promptId(language), logger);
        currentPromptId = promptId;
        currentLanguageCode = language;
    }
    logger.info("Prompt id set to " + std::to_string(promptId) + " for language " + language.value_or("auto"));
    if (forcedPrefixEnabled())
        applyForcedPrefixLogged();
}

std::int32_t StreamingNemotronMultilingualAsrManager::storedLanguagePromptId() const {
    return multilingualPromptId32(config_.promptId(currentLanguageCode), logger);
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard operation(operationMutex);
    {
        std::lock_guard lock(stateMutex);
        useForcedPrefix = enabled;
    }
    logger.info(enabled ? "Forced prefix enabled" : "Forced prefix disabled");
    if (enabled)
        applyForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(stateMutex);
    return useForcedPrefix;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
    const std::int32_t narrowed = multilingualPromptId32(promptId, logger);
    std::lock_guard lock(stateMutex);
    currentPromptId = narrowed;
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const { return currentPromptIdValue(); }

std::int32_t StreamingNemotronMultilingualAsrManager::currentPromptIdValue() const {
    std::lock_guard lock(stateMutex);
    return currentPromptId;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(stateMutex);
    return firstDetectedLanguage;
}

void StreamingNemotronMultilingualAsrManager::recordDetectedLanguage(const std::string &language) {
    std::lock_guard lock(stateMutex);
    if (!firstDetectedLanguage)
        firstDetectedLanguage = language;
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(stateMutex);
    return config_;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(stateMutex);
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(stateMutex);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    std::lock_guard lock(stateMutex);
    appendTerminalPunctuation_ = append;
}

#define DUZEZOREDUZU_MULTILINGUAL_COUNTER(type, name)                                                       \
    type StreamingNemotronMultilingualAsrManager::name() const {                                             \
        std::lock_guard lock(stateMutex);                                                                    \
        return name##_;                                                                                      \
    }
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::uint64_t, prepNanos)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::uint64_t, encNanos)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::uint64_t, decNanos)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, chunkCount)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, vadSkipCount)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, specWindowsTotal)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, specWindowsAllBlank)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, specWindowsHitNonBlank)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, detectedBlankSpanCount)
DUZEZOREDUZU_MULTILINGUAL_COUNTER(std::int64_t, blankRescueCount)
#undef DUZEZOREDUZU_MULTILINGUAL_COUNTER

bool StreamingNemotronMultilingualAsrManager::isReady() const {
    const bool decodePath =
        decoderJoint || decoderJointNoEncProj || decoderJointArgmax || (decoder && joint);
    return melExtractor && encoder && decodePath;
}

} // namespace DuzezorEduzu
