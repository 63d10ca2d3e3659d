// Construction, the streaming facade, reset and clean-up of the offline unified recogniser.
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

namespace DuzezorEduzu {

using platform::coreml::MLModelConfiguration;

UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : UnifiedManagerLoading(std::move(configuration), config, encoderPrecision, "UnifiedOffline"),
      layout_{config} {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

std::string UnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (offline 15s batch)";
}

UnifiedLoadPlan UnifiedAsrManager::loadPlan() const {
    const bool fp16 = encoderPrecision_ == UnifiedEncoderPrecision::fp16;
    return UnifiedLoadPlan{std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_)),
                           fp16 ? "offline-fp16" : "offline", 15 * config_.sampleRate(),
                           "Loading Parakeet Unified offline CoreML models from ",
                           "Parakeet Unified offline models loaded (15 s window, 2 s overlap)."};
}

void UnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                                    std::size_t termCount) {
    std::lock_guard operation(operationMutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

void UnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer &buffer) {
    // Refused by the intake, so one bad buffer does not keep every later finish() from transcribing.
    std::lock_guard lock(stateMutex_);
    intake_.append(buffer);
}

std::string UnifiedAsrManager::finish() {
    return callbackDelivery_.runThenDeliver(operationMutex_, [this] {
        std::string text;
        std::vector<float> samples;
        {
            std::lock_guard lock(stateMutex_);
            // The resampler's tail belongs to what is transcribed now.
            intake_.flushResampler();
            samples = intake_.copy();
        }
        text = transcribeLocked(samples);
        std::lock_guard lock(stateMutex_);
        // Only what was transcribed leaves the buffer.
        intake_.dropFront(samples.size());
        lastTranscript_ = text;
        if (partialCallback_)
            callbackDelivery_.queue([callback = partialCallback_, text] { callback(text); });
        return text;
    });
}

void UnifiedAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        intake_.startStream();
        lastTranscript_.clear();
    }
    if (models_.rnntDecoder)
        models_.rnntDecoder->reset();
}

void UnifiedAsrManager::cleanup() {
    try {
        reset();
    } catch (...) {
        // Clean-up never fails; the models go either way.
    }
    std::lock_guard operation(operationMutex_);
    releaseModelsLocked();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(stateMutex_);
    return lastTranscript_;
}

} // namespace DuzezorEduzu
