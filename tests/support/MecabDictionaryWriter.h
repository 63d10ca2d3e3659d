#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Writes small MeCab dictionaries in the binary format 102 (sys.dic / unk.dic, char.bin, matrix.bin)
// for the Japanese tokenizer's tests and benchmark. The double array is built from (key, records).
struct MecabRecord {
    uint16_t leftID = 0;
    uint16_t rightID = 0;
    int16_t cost = 0;
    std::string feature; // comma-separated fields, without the final 0 byte
};

struct MecabKey {
    std::string key;
    std::vector<MecabRecord> records;
    // Replaces the encoded (first record << 8 | count) value, to point at records that are not there.
    std::optional<uint32_t> valueOverride;
};

std::string mecabLexiconBytes(const std::vector<MecabKey> &keys, uint16_t leftSize, uint16_t rightSize,
                              uint32_t version = 102);

// The character-information word: category set, default category, length, group and invoke flags.
uint32_t mecabCharInfo(uint32_t categorySet, uint32_t defaultCategory, uint32_t length, bool group, bool invoke);
// `infos` gives the word of chosen code points; every other code point below U+FFFF gets `fallback`.
std::string mecabCharBinBytes(const std::vector<std::string> &categoryNames,
                              const std::map<char32_t, uint32_t> &infos, uint32_t fallback);
// costs[a + L * b] is the cost of right id a followed by left id b; missing values are 0.
std::string mecabMatrixBytes(uint16_t leftSize, uint16_t rightSize, const std::vector<int16_t> &costs = {});

// The category order the converter needs: 3 symbols, 6 hiragana, 7 katakana.
enum MecabCategory : uint32_t {
    mecabDefault = 0,
    mecabSpace = 1,
    mecabAlpha = 2,
    mecabSymbol = 3,
    mecabNumeric = 4,
    mecabKanji = 5,
    mecabHiragana = 6,
    mecabKatakana = 7,
};
const std::vector<std::string> &mecabCategoryNames();
// Character words for ASCII, kana, kanji, blanks and Japanese punctuation in the order above.
std::map<char32_t, uint32_t> mecabJapaneseCharInfos();
// One unknown-word record per category name, at cost `cost`.
std::vector<MecabKey> mecabUnknownKeys(int16_t cost = 1000);

void writeMecabFile(const std::filesystem::path &path, const std::string &bytes);

} // namespace test_support
