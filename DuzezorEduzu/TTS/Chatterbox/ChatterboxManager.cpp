#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

namespace DuzezorEduzu {

namespace {

const AppLogger &chatterboxManagerLogger() {
    static const AppLogger logger("ChatterboxManager");
    return logger;
}

} // namespace

void ChatterboxManager::initialize(const DownloadProgressHandler &progressHandler,
                                   const ModelHub::CallOptions &options) {
    if (!models_.fillIfEmpty([&] { return ChatterboxModels::load(std::nullopt, progressHandler, options); }))
        return;
    chatterboxManagerLogger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string &text, const std::string &language,
                                                       float cfgWeight, float temperature,
                                                       float repetitionPenalty, float minP, float topP,
                                                       uint64_t seed, std::stop_token stop) {
    SpeakableText::require(text);
    // Refused before a load: a setting no token could be drawn with costs no download.
    ChatterboxSynthesizer::requireSamplingSettings(cfgWeight, temperature, repetitionPenalty, minP, topP);
    const auto models = models_.currentAfter([&] { initialize({}, {stop, {}}); });
    if (!models)
        throw ChatterboxError::processingFailed("models unavailable");

    // The manager is the synthesis's isolation: one synthesis at a time.
    std::lock_guard isolation(synthesisMutex_);
    const auto result = ChatterboxSynthesizer(*models).synthesize(text, language, cfgWeight, temperature,
                                                                  repetitionPenalty, minP, topP, seed);
    chatterboxManagerLogger().info(chatterboxSynthesisLine(result));
    return {result.samples, 24000};
}

} // namespace DuzezorEduzu
