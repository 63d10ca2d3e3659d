#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneVersion.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The Kokoro engine's entry point for one language variant: text or a ready phoneme string in, 24 kHz
// mono audio out, as WAV bytes or as a detailed result. Long phoneme strings are cut into chunks of at
// most 510 scalars, synthesized one after another and joined.
//
// The manager's own fields sit behind a short lock that is never held across the store, a download, a
// model or a front end, so calls interleave: a default voice set during a synthesis counts for the
// chunks that have not started yet. A stop request ends a multi-chunk synthesis before its next chunk
// and reaches the downloads and the stage chain.
class KokoroAneManager {
public:
    struct FrontendResult {
        std::optional<std::string> normalizedText; // absent when the input was taken as phonemes
        std::string phonemes;
    };

    // An absent voice takes the variant's default; an absent store is made here from `directory`,
    // `computeUnits` and `version`, which a given store makes unused. Loads nothing.
    explicit KokoroAneManager(KokoroAneVariant variant,
                              std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr,
                              KokoroAneVersion version = KokoroAneVersion::legacy);
    KokoroAneManager(const KokoroAneManager &) = delete;
    KokoroAneManager &operator=(const KokoroAneManager &) = delete;

    // Loads the models, prepares the variant's front end, then loads the listed voices in set order.
    void initialize(const std::optional<std::set<std::string>> &preloadVoices,
                    std::stop_token stop);
    bool isAvailable() const;
    // Not checked: a name without a voice pack fails at the next synthesis that uses it.
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // Drops the kept English phonemizer, so the next one carries the new words.
    void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
    // The store's cleanup; the English phonemizer is rebuilt on its next use.
    void cleanup();

    // Text, plain or SSML: no tag is spoken, and a phoneme element's stretch is spoken with the
    // phonemes it names (SSMLProcessor). A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    // A text whose markup leaves nothing to speak fails the same way.
    std::vector<uint8_t> synthesize(std::string_view text, std::optional<std::string> voice,
                                    float speed, std::stop_token stop);
    KokoroAneSynthesisResult synthesizeDetailed(std::string_view text,
                                                std::optional<std::string> voice,
                                                float speed, std::stop_token stop);
    // The phoneme string as it stands: no front end, no chunking.
    std::vector<uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                std::optional<std::string> voice,
                                                float speed, std::stop_token stop);
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            std::optional<std::string> voice,
                                                            float speed, std::stop_token stop);

    // The variant's text front end.
    FrontendResult resolveFrontend(std::string_view text, std::stop_token stop);
    std::string phonemes(std::string_view text, std::stop_token stop);
    // English phonemes whatever the variant, after preparing the English front end.
    std::string englishPhonemes(std::string_view text, std::stop_token stop);
    // Fetches the neural model's files, loads it and fetches the English lexicon if it can; once.
    void prepareEnglishFrontend(std::stop_token stop);

    KokoroAneVariant variant() const { return variant_; }
    const std::shared_ptr<KokoroAneModelStore> &store() const { return store_; }

    // Whether every scalar of a non-empty text belongs to the phoneme alphabet Japanese input may
    // already be written in: ASCII letters, space and punctuation, Latin and IPA letters, dashes and
    // quotation marks. Digits and kana are not.
    static bool isPhonemeAlphabetText(std::string_view text);

private:
    // A text with markup: SSML processed (no tag is spoken), and each phoneme element's stretch spoken
    // with its phonemes while the rest goes through the front end.
    FrontendResult resolveMarkup(std::string_view text, std::stop_token stop);
    KokoroAneSynthesisResult runChain(std::string_view phonemes, std::optional<std::string> normalizedText,
                                      const std::optional<std::string> &voice, float speed,
                                      std::stop_token stop);
    std::vector<uint8_t> wav(const KokoroAneSynthesisResult &result) const;
    std::string phonemizeEnglish(std::string_view normalizedText, std::stop_token stop);
    // Fails only on the caller's stop: a phonemizer without lexicons stands in, and is not kept.
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer(std::stop_token stop);
    std::shared_ptr<const KokoroAneEnglishPhonemizer>
    phonemizerWithoutLexicons(CanonicalStringSet allowedPunctuation) const;
    // Fails with inputProcessingFailed when the phonemes hold no letter.
    static std::string nonEmpty(std::string phonemes, std::string_view input);

    AppLogger logger_;
    const std::shared_ptr<KokoroAneModelStore> store_;
    const KokoroAneVariant variant_;
    LexiconAssetCache englishLexiconCache_;
    mutable std::mutex lock_; // guards the fields below only, for short reads and writes
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    CanonicalStringMap<std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
};

} // namespace DuzezorEduzu
