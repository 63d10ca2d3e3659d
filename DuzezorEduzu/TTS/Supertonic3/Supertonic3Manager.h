#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

class Supertonic3ModelStore;

// The public entry of Supertonic-3: loads the store, builds the text processor and the synthesizer,
// and speaks a whole text chunk by chunk with short silences between the chunks. Synthesis takes the
// synthesizer under the manager's mutex and then runs without it, so calls may overlap.
class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples; // mono, at the configuration's sample rate
        float duration = 0;         // seconds
    };

    explicit Supertonic3Manager(
        std::optional<std::filesystem::path> directory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption(),
        Supertonic3LatentSampler::UniformSource uniformSource = {});

    // A manager over the cache directory, initialised; initialisation errors pass through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory,
        platform::coreml::MLComputeUnits computeUnits,
        Supertonic3VectorEstimator vectorEstimator,
        std::stop_token stop);

    bool isAvailable() const;
    // A stop surfaces as CancellationError and leaves the manager unavailable.
    void initialize(std::stop_token stop);
    // A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    Result synthesize(const std::string &text, const std::string &language,
                      const Supertonic3VoiceStyle &style,
                      int totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration);
    void cleanup();

private:
    // The store's code-point table; a cached copy that does not read is fetched once more.
    std::vector<int64_t> readIndexer(const std::filesystem::path &file, std::stop_token stop) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    // Empty: each synthesizer draws from its own system-seeded generator.
    const Supertonic3LatentSampler::UniformSource uniformSource_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
    // Advanced by cleanup(); an initialize() begun before it publishes nothing.
    platform::sys::ResetCount cleanups_;
};

} // namespace DuzezorEduzu
