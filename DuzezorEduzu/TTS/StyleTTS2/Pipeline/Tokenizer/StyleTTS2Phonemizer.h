#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// English text to one IPA phoneme string for StyleTTS2 and Inflect, word by word: the lexicons
// (with Misaki's diphthong letters expanded), letter names for initialisms, and the shared neural
// G2P model for the rest. Punctuation passes through as words of its own; pieces are joined by
// single spaces. Immutable once made: copies share the lexicons and may be used from any thread.
class StyleTTS2Phonemizer {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    // One word to its phoneme pieces, or nothing; may throw.
    using NeuralFallback = std::function<std::optional<std::vector<std::string>>(const std::string &word)>;

    // The lexicons may be empty; the neural fallback is G2PModel::shared().
    StyleTTS2Phonemizer(const Lexicon &wordToPhonemes, const Lexicon &caseSensitiveWordToPhonemes);
    // The same with another neural fallback (tests, benchmarks).
    StyleTTS2Phonemizer(const Lexicon &wordToPhonemes, const Lexicon &caseSensitiveWordToPhonemes,
                        NeuralFallback neuralFallback);

    // "" for blank text; throws StyleTTS2Error::phonemizationFailed when no word resolves.
    std::string phonemize(std::string_view text) const;
    // The word-by-word part of phonemize, for text already trimmed and normalised; `input` is the
    // caller's text for the failure message.
    std::string phonemizeNormalized(std::string_view normalized, std::string_view input) const;
    // A leading pad id, then the ids of the phonemes' characters.
    std::vector<int32_t> encode(std::string_view text) const;

    static const std::map<std::string, std::string> &misakiShorthand();
    // Each character that is a key of misakiShorthand replaced by its expansion.
    static std::string expandMisakiShorthand(std::string_view text);

    // Words: runs of letters, numbers, "'" and "-"; any other non-space character is a word alone.
    static std::vector<std::string> splitWords(std::string_view text);
    // The case-sensitive entry for the word as written, else for its key, else the lower-case entry.
    std::optional<std::vector<std::string>> lookupLexicon(std::string_view word) const;
    // Lower-cased, keeping only letters, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);
    // Each character's single-character entry, expanded, joined with spaces; nothing unless all have one.
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

    NeuralFallback neuralFallback;

private:
    using CanonicalLexicon = CanonicalStringMap<std::vector<std::string>>;

    // lookupLexicon without the copy.
    const std::vector<std::string> *findLexiconEntry(std::string_view word) const;

    std::shared_ptr<const CanonicalLexicon> wordToPhonemes;
    std::shared_ptr<const CanonicalLexicon> caseSensitiveWordToPhonemes;
};

} // namespace DuzezorEduzu
