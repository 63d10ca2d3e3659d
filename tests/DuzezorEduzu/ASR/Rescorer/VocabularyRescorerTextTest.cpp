#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/WordBoundaryMarker.h"

#include <gtest/gtest.h>

#include "tests/DuzezorEduzu/ASR/Rescorer/VocabularyRescorerInternals.h"

namespace DuzezorEduzu {

namespace {

using Range = VocabularyRescorer::UTF8Range;

TEST(VocabularyRescorerTextTest, NormalizeForSimilarity) {
    struct RescorerNormalizeCase {
        std::string text;
        std::string expected;
    };
    const std::vector<RescorerNormalizeCase> cases = {
        {"  Mixed\tCASE\nText  ", "mixed case text"},
        {"Hello, World!", "hello world"},
        {"x+y", "xy"},
        {"", ""},
        {"!!!", ""},
        {"a - b", "a - b"},
        {"e.g.", "eg"},
        {"don't", "don't"},
        {"a\u00a0b\r\nc", "ab c"},                // no-break space and carriage return dropped
        {"caf\u00e9 \u0661", "caf\u00e9 \u0661"}, // letters and digits of any script
    };
    for (const auto &normalizeCase : cases)
        EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(normalizeCase.text), normalizeCase.expected)
            << normalizeCase.text;
}

TEST(VocabularyRescorerTextTest, StringSimilarity) {
    EXPECT_EQ(VocabularyRescorer::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(VocabularyRescorer::stringSimilarity("Kafka", "kafka"), 1.0f);
    EXPECT_EQ(VocabularyRescorer::stringSimilarity("abc", "abd"), 1.0f - 1.0f / 3.0f);
    EXPECT_EQ(VocabularyRescorer::stringSimilarity("abc", ""), 0.0f);
    // Counted in user-perceived characters: one accented letter is one step.
    EXPECT_EQ(VocabularyRescorer::stringSimilarity("cafe\u0301", "cafe"), 0.75f);
}

TEST(VocabularyRescorerTextTest, NormalizedForms) {
    const auto forms = VocabularyRescorer::normalizedForms("Kubernetes", {"K8s", "kubernetes", "k8s"});
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0], (VocabularyRescorer::NormalizedForm{"kubernetes", 1, std::nullopt}));
    EXPECT_EQ(forms[1], (VocabularyRescorer::NormalizedForm{"k8s", 1, "K8s"}));
    const auto phrase = VocabularyRescorer::normalizedForms("New  York!", {"!!!", "NYC"});
    ASSERT_EQ(phrase.size(), 2u);
    EXPECT_EQ(phrase[0], (VocabularyRescorer::NormalizedForm{"new york", 2, std::nullopt}));
    EXPECT_EQ(phrase[1], (VocabularyRescorer::NormalizedForm{"nyc", 1, "NYC"}));
}

TEST(VocabularyRescorerTextTest, WordBoundaryMarker) {
    EXPECT_TRUE(isWordBoundary("\u2581the"));
    EXPECT_TRUE(isWordBoundary(" the"));
    EXPECT_FALSE(isWordBoundary("the"));
    EXPECT_FALSE(isWordBoundary(""));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581the"), "the");
    EXPECT_EQ(stripWordBoundaryPrefix(" \u2581the"), "\u2581the");
    EXPECT_EQ(stripWordBoundaryPrefix("the"), "the");
}

TEST(VocabularyRescorerTextTest, SubstringByUTF8Range) {
    const std::string text = "caf\u00e9 ok"; // é takes bytes 3 and 4
    EXPECT_EQ(VocabularyRescorer::substring(text, {0, 5}), "caf\u00e9");
    EXPECT_EQ(VocabularyRescorer::substring(text, {0, 4}), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::substring(text, {text.size(), text.size()}), "");
    EXPECT_EQ(VocabularyRescorer::substring(text, {6, text.size() + 1}), std::nullopt);
    // Inside a letter with a combining mark.
    EXPECT_EQ(VocabularyRescorer::substring("e\u0301x", {0, 1}), std::nullopt);
}

TEST(VocabularyRescorerTextTest, LexicalRange) {
    struct RescorerLexicalCase {
        std::string word;
        std::optional<Range> expected;
    };
    const std::vector<RescorerLexicalCase> cases = {
        {"\u00abKubernetes\u00bb.", Range{2, 12}},
        {"A+", Range{0, 2}},
        {"$5", Range{0, 2}},
        {"\"...\"", std::nullopt},
        {"\u201c\u201d", std::nullopt},
        {"why?", std::nullopt},
        {"wow!", std::nullopt},
        {"#tag", Range{0, 4}},
        {"", std::nullopt},
    };
    for (const auto &lexicalCase : cases)
        EXPECT_EQ(VocabularyRescorerInternals::lexical(lexicalCase.word), lexicalCase.expected)
            << lexicalCase.word;
}

TEST(VocabularyRescorerTextTest, AlignWordsToTheText) {
    struct RescorerAlignCase {
        const char *name;
        std::string text;
        std::vector<std::string> words;
        std::vector<std::optional<Range>> expected;
    };
    const std::vector<RescorerAlignCase> cases = {
        {"punctuation stripped", "Hello, world.", {"Hello,", "world."}, {Range{0, 5}, Range{7, 12}}},
        {"a letter after the last word", "a a a", {"a", "a"}, {std::nullopt, std::nullopt}},
        {"two placements", "---", {"-", "-"}, {std::nullopt, std::nullopt}},
        {"a letter before the first word", "a b", {"b"}, {std::nullopt}},
        {"case-sensitive", "Hello", {"hello"}, {std::nullopt}},
        {"an empty word", "a b", {"a", ""}, {std::nullopt, std::nullopt}},
        {"no words", "a b", {}, {}},
        {"multi-byte text",
         "\u00abcaf\u00e9\u00bb ok",
         {"\u00abcaf\u00e9\u00bb", "ok"},
         {Range{2, 7}, Range{10, 12}}},
        {"a repeated word placed once", "(x) x", {"x", "x"}, {Range{1, 2}, Range{4, 5}}},
    };
    for (const auto &alignCase : cases)
        EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(alignCase.text, alignCase.words),
                  alignCase.expected)
            << alignCase.name;
}

TEST(VocabularyRescorerTextTest, AlignmentOfManyRepeatsStaysFast) {
    // Dead states keep a run of identical words from exploring every combination.
    std::string text;
    std::vector<std::string> words;
    for (int i = 0; i < 120; ++i) {
        text += "- ";
        if (i < 60)
            words.push_back("-");
    }
    text += "end";
    const auto ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words);
    EXPECT_EQ(ranges, std::vector<std::optional<Range>>(60));
}

} // namespace
} // namespace DuzezorEduzu
