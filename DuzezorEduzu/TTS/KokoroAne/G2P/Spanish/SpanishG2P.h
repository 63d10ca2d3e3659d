#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Rule-based Spanish (Castilian) text to Kokoro phonemes, with a small exception lexicon for
// stressed words. Pure functions over constant tables; nothing fails, nothing blocks.
namespace DuzezorEduzu::SpanishG2P {

struct Token {
    std::string text;
    bool isWord = false;
};

enum class Stress { primary, secondary, none };

enum class ItemKind { word, acronym, punctuation };

struct Item {
    ItemKind kind = ItemKind::word;
    std::string text;
    Stress stress = Stress::primary;
};

struct OutputEntry {
    bool isWord = false;
    std::string text;
};

enum class SegmentKind { consonant, vowel, glide };

struct Segment {
    std::string phone;
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
};

// Positions into the word's segment list.
struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
};

// --- Sentence level ---

std::string phonemize(std::string_view text, const KokoroAneLexicon &lexicon);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);
// `previous` is the last phoneme of the word before, absent after a pause.
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly);
std::string stripStress(std::string_view phones);
std::string join(const std::vector<OutputEntry> &entries);

// --- Word level ---

std::string phonemizeWord(std::string_view word, Stress stress);
// phonemizeWord of a word that lower-casing and NFC leave as it is (a lower-cased word of Latin-1
// letters is one), without doing either again.
std::string phonemizeLowercaseWord(std::string_view word, Stress stress);
std::string foldForeign(std::string_view word);
std::vector<Segment> segment(const std::vector<std::string_view> &characters);
// Revises glide kinds in place; none when the word has no vowel.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment> &segments);
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment> &segments,
                             const std::vector<Syllable> &syllables);
// The nucleus written out, split where the stress mark goes.
std::pair<std::string, std::string> nucleus(const Syllable &syllable, const std::vector<Segment> &segments);

} // namespace DuzezorEduzu::SpanishG2P
