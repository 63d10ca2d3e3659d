#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using CleanerIds = std::vector<int32_t>;

TEST(StyleTTS2TextCleanerTest, TableHas177SymbolsWithTheCombinedApostropheAsOne) {
    namespace C = StyleTTS2TextCleaner;
    EXPECT_EQ(C::vocabularySize(), 177);
    ASSERT_EQ(C::symbols().size(), 177u);
    EXPECT_EQ(C::symbols()[0], "$");
    EXPECT_EQ(C::symbols()[16], " ");
    EXPECT_EQ(C::symbols()[17], "A");
    EXPECT_EQ(C::symbols()[68], "z");
    EXPECT_EQ(C::symbols()[69], "\u0251");
    EXPECT_EQ(C::symbols()[174], "'\u0329");
    EXPECT_EQ(C::symbols()[175], "'");
    EXPECT_EQ(C::symbols()[176], "\u1d7b");
    EXPECT_EQ(C::dictionary().size(), 177u);
    for (std::size_t id = 0; id < C::symbols().size(); ++id)
        EXPECT_EQ(*C::dictionary().find(C::symbols()[id]), static_cast<int32_t>(id)) << C::symbols()[id];
}

TEST(StyleTTS2TextCleanerTest, EncodesByCharacter) {
    struct Row {
        const char *text;
        bool pad;
        CleanerIds ids;
    };
    const Row rows[] = {
        {"", true, {0}},
        {"", false, {}},
        {"h\u0259", true, {0, 50, 83}},
        // Two symbols stay two ids, never the ligature's 82.
        {"d\u0292", false, {46, 147}},
        {"\u02a4", false, {82}},
        // n with a combining mark is one character outside the table: dropped whole.
        {"an\u0329a", false, {43, 43}},
        // Canonically equal to U+00E7.
        {"c\u0327", false, {78}},
        {"$", false, {0}},
        {"'\u0329'", false, {174, 175}},
        // Digits, tabs and emoji are not symbols.
        {"a1\tb\U0001F600", false, {43, 44}},
        {"\u201cA\u201d \u2026", true, {0, 14, 17, 15, 16, 10}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StyleTTS2TextCleaner::encode(row.text, row.pad), row.ids) << row.text;
}

TEST(StyleTTS2TextCleanerTest, MisakiShorthandExpandsOnlyItsFiveCapitals) {
    struct Row {
        const char *text;
        const char *expanded;
    };
    const Row rows[] = {
        {"hAI", "he\u026aa\u026a"}, {"E", "E"}, {"", ""}, {"OYW", "o\u028a\u0254\u026aa\u028a"},
        // A capital carrying a combining mark is another character.
        {"A\u0301", "A\u0301"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand(row.text), row.expanded) << row.text;
    EXPECT_EQ(StyleTTS2Phonemizer::misakiShorthand().size(), 5u);
}

} // namespace
} // namespace DuzezorEduzu
