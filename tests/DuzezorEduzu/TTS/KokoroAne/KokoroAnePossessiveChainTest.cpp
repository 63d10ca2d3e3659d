#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePossessiveChain.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"

#include <gtest/gtest.h>

#include <random>

namespace DuzezorEduzu {
namespace {

// Every level of the chain against the level worked out whole: its word lower-cased on its own (so a
// capital sigma left last is final), its key from that, its stem and character counts from its own
// characters.
void expectLevelsAsIfLoweredWhole(const std::string &word) {
    KokoroAnePossessiveChain chain(word);
    std::string_view levelWord = word;
    for (std::size_t k = 0;; ++k) {
        const KokoroAnePossessiveChain::Level &level = chain.at(k);
        const std::string lowered = UnicodeUtf8::lowercased(levelWord);
        const std::string_view stem = UnicodeUtf8::droppingLastCharacters(levelWord, 2);
        const bool hasStem =
            lowered.ends_with("'s") && !stem.empty() && UnicodeUtf8::lastCharacter(stem) != "'";
        ASSERT_EQ(level.word, levelWord) << word << " level " << k;
        ASSERT_EQ(level.lowered, lowered) << word << " level " << k;
        ASSERT_EQ(level.key, KokoroAneEnglishPhonemizer::normalizeKey(levelWord)) << word << " level " << k;
        ASSERT_EQ(level.characters, UnicodeUtf8::characterCount(levelWord)) << word << " level " << k;
        ASSERT_EQ(level.hasStem, hasStem) << word << " level " << k;
        ASSERT_EQ(level.possessive, hasStem && UnicodeUtf8::characterCount(lowered) >= 3)
            << word << " level " << k;
        if (!level.hasStem)
            return;
        levelWord = stem;
    }
}

// Ordinary possessives, and stems whose last cut is more than the two bytes "'s": a sign that prepends
// itself to the apostrophe's character (U+0D4E, U+0600), marks, capital sigmas before and after the
// cuts, letters whose lower case is longer (U+0130) or whose lower case is the letter s, case-ignorable
// signs between a sigma and what follows, and bytes that are not UTF-8.
TEST(KokoroAnePossessiveChainTest, LevelsAreLoweredAsIfEachWereLoweredWhole) {
    for (const char *word :
         {"cat", "cat's", "Cat's's'S", "JOHN's", "ΟΔΥΣΣΕΥΣ's", "ΟΔΥΣΣΕΥΣ's's", "ΑΣ's", "ΑΣ\u0D4E's", "Σ's",
          "ΑΣ'\u00ADs", "'s", "s's", "a's", "''s", "x''s", "cat\u0D4E's\u0D4E's", "İstanbul's", "a\u0301's"})
        expectLevelsAsIfLoweredWhole(word);

    const std::vector<std::string> units = {
        "'s",     "'s", "'S",     "\u0D4E's", "\u0D4E'S", "\u0600's",   "\u0600\u0600's",
        "Σ",      "Σ",  "σ",      "ς",        "Α",        "α",          "'",
        "s",      "S",  "\u00AD", ":",        ".",        "\u0301",     "\u02B0",
        "\u0345", "İ",  "\u212A", "\u017F",   "ẞ",        "cat",        "CAT",
        "-",      "1",  "\xff",   "\xE2\x82", "\u0D4E",   "\U0001F1E6", "\u200D",
        "\r"};
    std::mt19937 rng(130);
    std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
    std::uniform_int_distribution<int> length(1, 12), possessives(0, 6), coin(0, 2);
    for (int n = 0; n < 4000; ++n) {
        std::string word;
        for (int k = length(rng); k > 0; --k)
            word += units[pick(rng)];
        // Long chains need many possessives in a row: ordinary ones, unusual ones and sigmas between.
        for (int k = possessives(rng); k > 0; --k)
            word += coin(rng) == 0 ? "\u0D4E's" : coin(rng) == 0 ? "Σ's" : "'s";
        expectLevelsAsIfLoweredWhole(word);
    }
}

} // namespace
} // namespace DuzezorEduzu
