#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The French pronunciation rules: text to Kokoro phonemes, given a lexicon test and a word lookup
// from the caller. Pure functions over constant tables built once.
// Written text is handled in characters (extended grapheme clusters); phoneme strings in scalars,
// and every phoneme index counts scalars.
namespace DuzezorEduzu::FrenchPhonology {

enum class Stress { primary, secondary, none };

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
};

// One unit of the result before joining.
struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word; // the written form liaison looks at; empty for punctuation
    bool hAspire = false;
    bool spaceBefore = false;
};

// What a lookup gives: stored phonemes (lexicon entries, already in the output notation, with their
// aspiration flag) or raw ones that still go through mapToEspeak (a leading U+02BC marks an
// aspirated h).
struct Pronunciation {
    enum class Kind { stored, raw };
    Kind kind = Kind::raw;
    std::string phonemes;
    bool hAspire = false; // stored pronunciations only

    static Pronunciation stored(std::string phonemes, bool hAspire) {
        return {Kind::stored, std::move(phonemes), hAspire};
    }
    static Pronunciation raw(std::string phonemes) { return {Kind::raw, std::move(phonemes), false}; }
};

struct WordPronunciation {
    std::string phonemes;
    bool hAspire = false;
};

struct PhraseMatch {
    std::size_t tokenCount = 0;
    std::string phonemes;
};

struct Piece {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

using IsLexiconEntry = std::function<bool(std::string_view word)>;
using Lookup = std::function<std::optional<Pronunciation>(std::string_view word)>;

// --- Text level ---

std::string phonemize(std::string_view text, const IsLexiconEntry &isLexiconEntry, const Lookup &lookup);
// phonemize in two halves, for a caller that runs the rules over one text more than once: the text
// normalised and tokenized, then the tokens to phonemes.
std::vector<Token> normalizedTokens(std::string_view text);
std::string phonemizeTokens(const std::vector<Token> &tokens, const IsLexiconEntry &isLexiconEntry,
                            const Lookup &lookup);
std::vector<Token> tokenize(std::string_view text);
std::optional<PhraseMatch> matchPhrase(const std::vector<Token> &tokens, std::size_t at);
bool isSpelledAcronym(std::string_view text);
std::string spell(std::string_view word);
WordPronunciation wordPhonemes(std::string_view word, Stress stress, const Lookup &lookup);
std::optional<Pronunciation> lookup(std::string_view word, const KokoroAneLexicon &lexicon);
std::string join(const std::vector<Piece> &pieces);

// --- Pronunciations ---

// Index of the vowel that takes stress, or -1: a final schwa only when it is the only vowel.
std::ptrdiff_t lastVowelIndex(std::u32string_view scalars);
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
// Capture group 1 of every match of an ICU pattern, in order; a pattern that does not compile gives
// none.
std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);
// A raw pronunciation in the notation of the French voices; the written word (lower case, may be
// empty) guides vowel quality, lost schwas and the voicing of b.
std::string mapToEspeak(std::string_view phonemes, std::string_view word);

// --- Liaison ---

bool startsWithVowel(std::string_view phonemes);
std::string applyLiaison(std::string_view word, std::string_view phonemes);

// --- Tables, built once ---

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

const std::vector<Phrase> &phrases();
const CanonicalStringMap<std::string> &citationOverrides();
const CanonicalStringMap<std::string> &elisionPrefixes();
const CanonicalStringMap<std::string> &letterNames();
const CanonicalStringMap<std::string> &reducedClitics();
const CanonicalStringSet &unstressedClitics();
const CanonicalStringSet &unstressedWords();
const CanonicalStringSet &secondaryWords();
const CanonicalStringSet &pauseMarks();

inline constexpr std::u32string_view vowels = U"aeiouy\u00f8\u0153\u025b\u0254\u0251\u0259\u025c";
inline constexpr std::u32string_view consonants = U"bdf\u0261klmnpstvz\u0283\u0292\u0281jw\u0272\u014b";
inline constexpr std::u32string_view onsetSeconds = U"\u0281lj";

const CanonicalStringSet &sLiaisonWords();
const CanonicalStringSet &voicedFinalS();
const CanonicalStringSet &nasalLiaisonWords();
const CanonicalStringSet &tLiaisonWords();

inline bool isVowel(char32_t c) {
    return vowels.find(c) != std::u32string_view::npos;
}
inline bool isConsonant(char32_t c) {
    return consonants.find(c) != std::u32string_view::npos;
}
inline bool isStressMark(char32_t c) {
    return c == U'\u02c8' || c == U'\u02cc';
}

} // namespace DuzezorEduzu::FrenchPhonology
