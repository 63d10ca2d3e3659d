#pragma once
#include <optional>
#include <string>
#include <string_view>

// One pinyin syllable as a record: from tone marks (the dictionaries' spelling) or from a tone digit
// (the custom lexicon's). Stateless; the tone-mark table is built once per process.
namespace DuzezorEduzu::MandarinPinyinNormalizer {

struct Syllable {
    std::string base; // letters without tone, "ü" written "v"
    int tone = 5;     // 1 to 4, 5 for the neutral tone
    bool erhua = false;
    bool isErhuaSuffix = false;

    // Bases compare under canonical equivalence.
    bool operator==(const Syllable &other) const;
};

// Tone marks stripped into the tone; a later mark wins. Nothing is lower-cased; characters the table
// does not know stay in the base as they are.
Syllable normalize(std::string_view syllable);

// Letters "a" to "z" or "ü" (any case) followed by one tone digit "1" to "5"; nothing otherwise.
std::optional<Syllable> parseDigitForm(std::string_view syllable);

} // namespace DuzezorEduzu::MandarinPinyinNormalizer
