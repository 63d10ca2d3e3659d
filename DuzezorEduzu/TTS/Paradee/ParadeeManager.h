#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeConstants.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeVariant.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The public Paradee synthesiser: English text (sentences, the Kokoro English front end, pieces of
// at most 510 scalars) or a phoneme string to mono 24 kHz samples, pieces joined without pause.
// The mutex guards the fields and is held while a piece is rendered, so no other call on the manager
// proceeds meanwhile; phonemizing and downloads run without it.
class ParadeeManager {
public:
    ParadeeManager(ParadeeVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                   platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly);
    ~ParadeeManager();
    ParadeeManager(const ParadeeManager &) = delete;
    ParadeeManager &operator=(const ParadeeManager &) = delete;

    int sampleRate() const { return ParadeeConstants::sampleRate; }

    // The store's load (its errors propagate), then once the G2P assets, the G2P model and the
    // English lexicon file. A stop surfaces as CancellationError.
    void initialize(std::stop_token stop);
    // Both models loaded (the vocabulary is not looked at).
    bool isAvailable() const;

    // Piece i of the whole request is seeded with noiseSeed + i. A stop request is honoured before
    // each piece with CancellationError.
    // Text: A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    std::vector<float> synthesize(std::string_view text, float speed,
                                  uint64_t noiseSeed, std::stop_token stop);
    std::vector<float> synthesizePhonemes(std::string_view phonemes, float speed,
                                          uint64_t noiseSeed, std::stop_token stop);
    // The phoneme string the text path would speak for the text as one sentence. The stop ends the
    // lexicon fetch the first call may make.
    std::string phonemes(std::string_view text, std::stop_token stop);

    // Releases the models, the vocabulary and the phonemizer; the front end stays ready. A request
    // already running keeps what it took at its start and finishes.
    void cleanup();

    // Sentences end at line breaks and at whitespace after ".", "!", "?" or "…"; trimmed, none empty.
    static std::vector<std::string> sentences(std::string_view text);

private:
    std::vector<float> synthesizeChunks(const ParadeeModelStore::InUse &models,
                                        const std::vector<std::string> &chunks, float speed, uint64_t noiseSeed,
                                        const std::stop_token &stop);
    // `vocab`: the request's own; null takes the store's, when it has one.
    std::shared_ptr<const KokoroAneEnglishPhonemizer>
    ensureEnglishPhonemizer(std::shared_ptr<const KokoroAneVocab> vocab, const std::stop_token &stop);
    std::shared_ptr<const KokoroAneEnglishPhonemizer>
    requireFrontend(std::shared_ptr<const KokoroAneVocab> vocab, const std::stop_token &stop);
    // Normalised, phonemized with the neural fallback, flap and glottal stop replaced.
    static std::string textPhonemes(const KokoroAneEnglishPhonemizer &phonemizer, std::string_view text);

    mutable std::mutex mutex_;
    AppLogger logger;
    std::shared_ptr<ParadeeModelStore> store;
    LexiconAssetCache englishLexiconCache;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer;
    bool englishFrontendReady = false;
};

} // namespace DuzezorEduzu
