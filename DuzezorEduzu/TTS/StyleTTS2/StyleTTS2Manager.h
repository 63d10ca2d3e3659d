#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

class StyleTTS2ModelStore;
class StyleTTS2Synthesizer;

// The public StyleTTS2 synthesiser: English text (or IPA, or ready token ids) spoken in the voice and
// style of a reference recording, as mono 24 kHz samples. One mutex guards the fields only: the
// entry points take their own references to the components they read and call them unlocked, so a
// cleanup() meanwhile does not disturb a call already running.
class StyleTTS2Manager {
public:
    // An IPA phoneme string, spoken as it stands.
    struct Ipa {
        std::string phonemes;
    };

    StyleTTS2Manager(std::optional<std::filesystem::path> directory,
                     platform::coreml::MLComputeUnits computeUnits);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager &) = delete;
    StyleTTS2Manager &operator=(const StyleTTS2Manager &) = delete;

    // A manager made and initialised; initialize()'s error propagates.
    static std::unique_ptr<StyleTTS2Manager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                      platform::coreml::MLComputeUnits computeUnits, std::stop_token stop);

    // Loads the models, the G2P files and the lexicon; returns at once when ready. A stop surfaces as
    // CancellationError.
    void initialize(std::stop_token stop);
    bool isAvailable() const;

    // Text: phonemized, cut into chunks of at most 255 characters, one synthesis per chunk, joined.
    // A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    std::vector<float> synthesize(std::string_view text, const std::filesystem::path &referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);
    // IPA: encoded with the leading pad, one synthesis.
    std::vector<float> synthesize(const Ipa &ipa, const std::filesystem::path &referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);
    // Token ids as given (no pad added).
    std::vector<float> synthesize(std::span<const int32_t> tokenIds,
                                  const std::filesystem::path &referenceAudioURL,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);
    // Token ids with a reference mel computed earlier (referenceMel()); both handed on unchanged.
    std::vector<float> synthesize(std::span<const int32_t> tokenIds, std::span<const float> referenceMel,
                                  int referenceMelFrames, float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, uint64_t noiseSeed = 0);

    // The reference recording's mel, to reuse across calls.
    StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path &url) const;

    // Releases everything; initialize() may run again. Never fails.
    void cleanup();

private:
    static std::vector<float> loadReferenceAudio(const std::filesystem::path &url);
    // The mel of the reference, refusing one without frames.
    static StyleTTS2MelExtractor::Result requestMel(const StyleTTS2MelExtractor &extractor,
                                                    const std::filesystem::path &url);
    // The extractor and synthesizer as they are now; StyleTTS2Error::notInitialized if either is absent.
    std::pair<std::shared_ptr<const StyleTTS2MelExtractor>, std::shared_ptr<StyleTTS2Synthesizer>>
    components() const;
    std::shared_ptr<StyleTTS2Synthesizer> currentSynthesizer() const;

    mutable std::mutex mutex_;
    AppLogger logger;
    const std::optional<std::filesystem::path> directory;
    const platform::coreml::MLComputeUnits computeUnits;
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::optional<StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
    // Advanced by cleanup(); an initialize() begun before it publishes nothing.
    platform::sys::ResetCount cleanups_;
};

} // namespace DuzezorEduzu
