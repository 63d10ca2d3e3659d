#include "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"

#include <algorithm>
#include <cstdio>

namespace DuzezorEduzu {

namespace {

const AppLogger &neuTtsManagerLogger() {
    static const AppLogger logger("NeuTtsManager");
    return logger;
}

std::string neuTtsSynthesisLine(const NeuTtsSynthesizer::Result &result) {
    const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    const double perToken =
        result.decodeSeconds * 1000 / static_cast<double>(std::max<int64_t>(result.generatedTokens, 1));
    char line[256];
    std::snprintf(line, sizeof line,
                  "Synthesized %.2fs (%lld codes): prefill %lldms, decode %.1fms/token, codec %lldms",
                  seconds, static_cast<long long>(result.codeCount),
                  static_cast<long long>(result.prefillSeconds * 1000), perToken,
                  static_cast<long long>(result.codecSeconds * 1000));
    return line;
}

} // namespace

void NeuTtsManager::initialize(DownloadProgressHandler progressHandler,
                               const ModelHub::CallOptions &options) {
    loadedModels(std::move(progressHandler), options);
}

NeuTtsModels NeuTtsManager::loadedModels(DownloadProgressHandler progressHandler,
                                         const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (models_)
        return *models_;
    // The transfer and the load run unlocked; only the result is installed under the lock.
    return loading_.join(
        lock,
        [&](std::stop_token) {
            return NeuTtsModels::load(std::nullopt, std::move(progressHandler), options);
        },
        [this](const NeuTtsModels &loaded) {
            models_ = loaded;
            neuTtsManagerLogger().info("NeuTTS-2E models ready");
        });
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string &text, const std::string &speaker,
                                               const std::string &emotion, float temperature, int topK,
                                               uint64_t seed) {
    NeuTtsModels models = loadedModels({}, {});
    std::lock_guard synthesis(synthesisMutex_);
    const auto result =
        NeuTtsSynthesizer(std::move(models)).synthesize(text, speaker, emotion, temperature, topK, seed);
    neuTtsManagerLogger().info(neuTtsSynthesisLine(result));
    return Audio{result.samples, NeuTtsConstants::sampleRate};
}

bool NeuTtsManager::isReady() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

} // namespace DuzezorEduzu
