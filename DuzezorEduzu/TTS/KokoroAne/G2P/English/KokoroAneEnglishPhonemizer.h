#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePhonemeLexicon.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// English text to Kokoro phonemes: lexicons first, letter names for initialisms, possessives and
// hyphenated compounds from lexicon entries, and last a per-word fallback the caller supplies.
// Immutable; one instance may serve any number of threads at once.
struct KokoroAneEnglishPhonemizer {
    using PhonemeLexicon = KokoroAnePhonemeLexicon;
    // One word key to phoneme symbols (none when it cannot say); may throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string &key)>;

    PhonemeLexicon wordToPhonemes;              // lower-case words
    PhonemeLexicon caseSensitiveWordToPhonemes; // written forms, and the single capitals A to Z
    CanonicalStringMap<std::string> customLexicon;
    CanonicalStringSet allowedPunctuation;

    // Throws KokoroAneError::inputProcessingFailed, or whatever the fallback throws. Words are
    // handled one after another: the fallback is never called twice at once by one call.
    std::string phonemize(std::string_view text, const Fallback &fallback) const;

    std::optional<std::string> resolveWord(std::string_view word, bool allowFallback,
                                           const Fallback &fallback) const;
    std::optional<std::string> resolveHyphenatedCompound(std::string_view word, bool allowFallback,
                                                         const Fallback &fallback) const;
    std::optional<std::string> resolvePossessive(std::string_view word, std::string_view lowered,
                                                 const Fallback &fallback) const;
    std::optional<std::string> resolveWholeCompoundPossessive(std::string_view word,
                                                              std::string_view lowered) const;
    std::optional<std::string> lookupMisakiWord(std::string_view word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

    static std::string normalizeApostrophes(std::string_view text);
    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    // `apostrophe` is the byte offset of an apostrophe character in `text`.
    static bool startsKnownLeadingApostropheWord(std::string_view text, std::size_t apostrophe);

    // The suffix a possessive adds after the stem's pronunciation.
    static std::string possessiveSuffix(std::string_view stemPhonemes);

private:
    class CompoundLevels;
    // Custom lexicon, letter-name override, lexicons and initialism: the steps that need no other word.
    std::optional<std::string> resolveBeforePossessive(std::string_view word, std::string_view key,
                                                       std::string_view lowered) const;
    // The stem's pronunciation with `count` possessive suffixes; none above a stem read as nothing.
    static std::optional<std::string> withPossessiveSuffixes(const std::string &stem, std::size_t count);
    std::optional<std::string> lookupWithKey(std::string_view word, std::string_view key,
                                             std::string_view lowered) const;
    std::optional<std::string> customEntry(std::string_view word, std::string_view key) const;
};

} // namespace DuzezorEduzu
