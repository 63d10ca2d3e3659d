#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Inflect/InflectConstants.h"
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/LoadInFlight.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

class InflectModelStore;
class InflectSynthesizer;

// The public Inflect synthesiser: English text or an IPA string to mono 24 kHz samples, one model
// pass per chunk of at most 240 characters, with a pause after each chunk chosen by its last mark.
// One mutex guards the fields only: a request copies the component it needs and runs unlocked, so a
// cleanup() meanwhile does not disturb it.
class InflectManager {
public:
    // An IPA phoneme string, spoken as it stands.
    struct Ipa {
        std::string phonemes;
    };

    InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                   platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly,
                   float noiseScale = InflectConstants::defaultNoiseScale,
                   float speed = InflectConstants::defaultSpeed);
    ~InflectManager();
    InflectManager(const InflectManager &) = delete;
    InflectManager &operator=(const InflectManager &) = delete;

    // A manager with the family's noise scale and speed, initialised; initialize()'s error propagates.
    static std::unique_ptr<InflectManager> downloadAndCreate(InflectVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::coreml::MLComputeUnits computeUnits,
                                                             const ModelHub::CallOptions &options);

    int sampleRate() const { return InflectConstants::sampleRate; }
    bool isAvailable() const;

    // Loads the models (errors propagate), then the English front end; a front-end failure only
    // leaves a phonemizer without lexicons, with a warning. The manager is ready once both are up; a
    // call while another initialize() runs waits for it and ends as it does. A stopped caller leaves at
    // once as CancellationError; the load goes on while another caller still waits for it.
    void initialize(const ModelHub::CallOptions &options);

    // Fails with InflectError (notInitialized, phonemizationFailed, inputProcessingFailed) or the
    // synthesizer's errors. Chunk i is seeded with noiseSeed + i.
    // Text: A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    std::vector<float> synthesize(std::string_view text, uint64_t noiseSeed = 0);
    std::vector<float> synthesize(const Ipa &ipa, uint64_t noiseSeed = 0);

    // Releases everything; initialize() may run again. Never fails. A request under way finishes
    // with what it started with.
    void cleanup();

    // Zero samples that follow a chunk, by its last character once spaces and tabs are trimmed.
    static int pauseSamples(std::string_view afterChunk);

private:
    struct Loaded {
        std::shared_ptr<InflectModelStore> store;
        std::shared_ptr<const InflectSynthesizer> synthesizer;
        std::optional<StyleTTS2Phonemizer> phonemizer;
    };
    // The models and the English front end, built unlocked.
    std::shared_ptr<const Loaded> load(const ModelHub::CallOptions &options) const;

    mutable std::mutex mutex_;
    AppLogger logger;
    const InflectVariant variant;
    const std::optional<std::filesystem::path> directory;
    const platform::coreml::MLComputeUnits computeUnits;
    const float noiseScale;
    const float speed;
    std::shared_ptr<InflectModelStore> store;
    std::shared_ptr<const InflectSynthesizer> synthesizer;
    std::optional<StyleTTS2Phonemizer> phonemizer;
    // Advanced by cleanup(); an initialize() begun before it publishes nothing.
    platform::sys::ResetCount cleanups_;
    platform::sys::LoadInFlight<std::shared_ptr<const Loaded>> loading_;
};

} // namespace DuzezorEduzu
