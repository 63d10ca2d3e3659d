#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace DuzezorEduzu {
class JapaneseTokenizer;
}

// Japanese text to Kokoro phonemes: normalisation, reading words from the tokenizer, joining
// multi-word expressions, kana to phonemes and spacing. Pure operations over constant tables.
//
// Character categories are read as indexes into the category list of "char.bin": 3 symbols,
// 6 hiragana, 7 katakana. Dictionaries whose list is ordered otherwise convert wrongly.
namespace DuzezorEduzu::JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira; // the reading in hiragana
    int charType = 0;
};

struct Token {
    std::string surface; // phoneme text of one word
    bool space = false;  // a space follows it
};

// --- Sentence level ---

std::string phonemize(std::string_view text, const JapaneseTokenizer &tokenizer,
                      const CanonicalStringSet &words);
std::string normalize(std::string_view text);
// Half-width katakana runs made full-width (voicing marks composed), and a full-width tilde before a
// digit made a wave dash; for the engine, before its text normaliser.
std::string foldingHalfWidthForms(std::string_view text);
// Exactly one scalar, of Numeric_Type Decimal.
bool isDecimalDigit(std::string_view character);
std::vector<Token> romajiTokens(const std::vector<Word> &words, const CanonicalStringSet &dictionaryWords);
std::string removingSpacesAroundGlottalStop(std::string_view text);

// --- One word (kana to phonemes) ---

std::string romajiWord(const Word &word);
// The same, appended to `out`.
void appendRomajiWord(std::string &out, std::string_view surface, std::string_view hira, int charType);
std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next);
std::optional<std::string> addDakuten(std::string_view character);

// --- Tables ---

const std::unordered_map<std::string_view, std::string_view> &kanaTable();
const std::unordered_set<std::string_view> &sutegana();
const std::unordered_set<std::string_view> &odoriji();

} // namespace DuzezorEduzu::JapaneseCutlet
