#include "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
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
    // The transfer and the load run unlocked; only the result is installed under the lock. The
    // caller's stop ends its own wait; the transfer stops when no caller still waits for it.
    // The caller's progress handler hears of the transfer only while the caller still waits for it.
    struct Listener {
        std::mutex mutex;
        DownloadProgressHandler handler;
    };
    const auto listener = std::make_shared<Listener>();
    listener->handler = std::move(progressHandler);
    struct Leaving {
        std::shared_ptr<Listener> listener;
        ~Leaving() {
            std::lock_guard guard(listener->mutex);
            listener->handler = nullptr;
        }
    } leaving{listener};
    DownloadProgressHandler forward;
    if (listener->handler)
        forward = [listener](const auto &progress) {
            std::lock_guard guard(listener->mutex);
            if (listener->handler)
                listener->handler(progress);
        };
    return loading_.join(
        lock, options.stop,
        [forward, timing = options.timing](std::stop_token transferStop) {
            return NeuTtsModels::load(std::nullopt, forward, ModelHub::CallOptions{transferStop, timing});
        },
        [this](const NeuTtsModels &loaded) {
            models_ = loaded;
            neuTtsManagerLogger().info("NeuTTS-2E models ready");
        },
        [] { throw CancellationError(); });
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string &text, const std::string &speaker,
                                               const std::string &emotion, float temperature, int topK,
                                               uint64_t seed) {
    SpeakableText::require(text);
    NeuTtsModels models = loadedModels({}, {});
    std::lock_guard synthesis(synthesisMutex_);
    const auto result =
        NeuTtsSynthesizer(std::move(models)).synthesize(text, speaker, emotion, temperature, topK, seed);
    neuTtsManagerLogger().info(neuTtsSynthesisLine(result));
    return Audio{result.samples, NeuTtsConstants::sampleRate};
}

NeuTtsManager::~NeuTtsManager() {
    // A load left by every caller may still be running.
    loading_.stopAndWait();
}

bool NeuTtsManager::isReady() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

} // namespace DuzezorEduzu
