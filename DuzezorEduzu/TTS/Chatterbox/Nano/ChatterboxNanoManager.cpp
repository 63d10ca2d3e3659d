#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"

namespace DuzezorEduzu {

namespace {

const AppLogger &chatterboxNanoManagerLogger() {
    static const AppLogger logger("ChatterboxNanoManager");
    return logger;
}

} // namespace

void ChatterboxNanoManager::initialize(const DownloadProgressHandler &progressHandler,
                                       const ModelHub::CallOptions &options) {
    if (!models_.fillIfEmpty([&] {
            return ChatterboxNanoModels::load(std::nullopt, outputCapacity_, progressHandler, options);
        }))
        return;
    chatterboxNanoManagerLogger().info("Chatterbox Nano models ready (" +
                                       std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string &text, float temperature,
                                                               int topK, float topP, float repetitionPenalty,
                                                               uint64_t seed, std::stop_token stop) {
    SpeakableText::require(text);
    // Refused before a load: a setting no token could be drawn with costs no download.
    ChatterboxNanoSynthesizer::requireSamplingSettings(temperature, topP, repetitionPenalty);
    const auto models = models_.currentAfter([&] { initialize({}, {stop, {}}); });
    if (!models)
        throw ChatterboxError::processingFailed("models unavailable");

    // The manager is the synthesis's isolation: one synthesis at a time.
    std::lock_guard isolation(synthesisMutex_);
    const auto result =
        ChatterboxNanoSynthesizer(*models).synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    chatterboxNanoManagerLogger().info(chatterboxSynthesisLine(result));
    return {result.samples, 24000};
}

} // namespace DuzezorEduzu
