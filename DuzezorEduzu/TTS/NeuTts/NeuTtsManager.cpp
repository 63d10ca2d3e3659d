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
    std::lock_guard lock(mutex_);
    initializeLocked(std::move(progressHandler), options);
}

void NeuTtsManager::initializeLocked(DownloadProgressHandler progressHandler,
                                     const ModelHub::CallOptions &options) {
    if (models_)
        return;
    models_ = NeuTtsModels::load(std::nullopt, std::move(progressHandler), options);
    neuTtsManagerLogger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string &text, const std::string &speaker,
                                               const std::string &emotion, float temperature, int topK,
                                               uint64_t seed) {
    std::lock_guard lock(mutex_);
    initializeLocked({}, {});
    const auto result =
        NeuTtsSynthesizer(*models_).synthesize(text, speaker, emotion, temperature, topK, seed);
    neuTtsManagerLogger().info(neuTtsSynthesisLine(result));
    return Audio{result.samples, NeuTtsConstants::sampleRate};
}

bool NeuTtsManager::isReady() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

} // namespace DuzezorEduzu
