#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/WordBoundaryMarker.h"

#include <gtest/gtest.h>

#include <random>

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

// A stray byte is measured as the one byte it is, never as the three of its replacement character, so
// ranges fit the text they cut (and the alignment writes nothing past its tables).
TEST(VocabularyRescorerTextTest, StrayBytesAreMeasuredAsTheyStand) {
    const std::string stray(100, '\xff');
    struct StrayAlignCase {
        const char *name;
        std::string text;
        std::vector<std::string> words;
        std::vector<std::optional<Range>> expected;
    };
    const std::vector<StrayAlignCase> cases = {
        {"one stray word", "\xff ok", {"\xff", "ok"}, {std::nullopt, Range{2, 4}}},
        {"a hundred stray bytes", stray + " ok", {stray, "ok"}, {std::nullopt, Range{101, 103}}},
        {"a stray byte inside a word",
         "ab\xff"
         "cd x",
         {"ab\xff"
          "cd",
          "x"},
         {Range{0, 5}, Range{6, 7}}},
        {"a cut sequence", "\xe2\x82 caf\u00e9", {"\xe2\x82", "caf\u00e9"}, {std::nullopt, Range{3, 8}}},
    };
    for (const auto &alignCase : cases)
        EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(alignCase.text, alignCase.words),
                  alignCase.expected)
            << alignCase.name;

    EXPECT_EQ(VocabularyRescorer::substring("a\xff"
                                            "b",
                                            {2, 3}),
              "b");
    EXPECT_EQ(VocabularyRescorer::substring("a\xff"
                                            "b",
                                            {1, 2}),
              "\xff");
    EXPECT_EQ(VocabularyRescorer::substring("\xe2\x82"
                                            "b",
                                            {1, 3}),
              "\x82"
              "b");
    EXPECT_EQ(VocabularyRescorerInternals::lexical("\u00ab"
                                                   "ab\xff"
                                                   "cd\u00bb."),
              (Range{2, 7}));
    EXPECT_EQ(VocabularyRescorerInternals::lexical("ab\xff"), std::nullopt);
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

// Every placement of the words, straight from their definition: in order, without overlap, literal, with
// nothing but non-letters before, between and after them. Characters are single bytes here except "é".
std::vector<std::optional<Range>> placementsByEnumeration(const std::string &text,
                                                          const std::vector<std::string> &words) {
    auto isLetter = [&](std::size_t at) { return text[at] == 'a' || text[at] == 'b' || text[at] == '\xc3'; };
    auto onBoundary = [&](std::size_t at) { return at == text.size() || text[at] != '\xa9'; };
    std::vector<std::vector<Range>> found;
    std::vector<Range> path;
    auto place = [&](auto &&self, std::size_t from) -> void {
        if (path.size() == words.size()) {
            bool letterAfter = false;
            for (std::size_t at = from; at < text.size(); ++at)
                letterAfter = letterAfter || isLetter(at);
            if (!letterAfter)
                found.push_back(path);
            return;
        }
        const std::string &word = words[path.size()];
        for (std::size_t start = from; start < text.size(); ++start) {
            if (onBoundary(start) && text.compare(start, word.size(), word) == 0 &&
                onBoundary(start + word.size())) {
                path.push_back({start, start + word.size()});
                self(self, start + word.size());
                path.pop_back();
            }
            if (isLetter(start))
                break; // a letter may begin the word but never lie before it
        }
    };
    place(place, 0);
    std::vector<std::optional<Range>> ranges(words.size());
    if (found.size() != 1)
        return ranges;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto [start, stop] = found[0][i];
        if (auto inner = VocabularyRescorerInternals::lexical(text.substr(start, stop - start)))
            ranges[i] = Range{inner->first + start, inner->second + start};
    }
    return ranges;
}

TEST(VocabularyRescorerTextTest, AlignmentAgreesWithEveryPlacementEnumerated) {
    const std::vector<std::string> pieces = {"a", "b", "-", ",", " ", "\u00e9"};
    std::mt19937 random(11);
    auto draw = [&](std::size_t most, bool spaces) {
        std::string out;
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, most)(random);
        while (out.size() < length) {
            const std::string &piece = pieces[std::uniform_int_distribution<std::size_t>(0, 5)(random)];
            if (spaces || piece != " ")
                out += piece;
        }
        return out;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::string text = draw(10, true);
        std::vector<std::string> words(std::uniform_int_distribution<std::size_t>(1, 3)(random));
        for (std::string &word : words)
            word = draw(2, false);
        ASSERT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words),
                  placementsByEnumeration(text, words))
            << "[" << text << "] " << words.size() << " words, first [" << words[0] << "]";
    }
}

TEST(VocabularyRescorerTextTest, AlignmentOfPunctuationOnlyWordsIsQuick) {
    // A thousand punctuation-only words over punctuation-only text: every position is open to every word.
    std::string text;
    std::vector<std::string> words(1000, ",");
    for (int i = 0; i < 1000; ++i)
        text += ", ";
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words),
              std::vector<std::optional<Range>>(1000)); // each word is punctuation alone: no lexical range

    text += ",";
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words),
              std::vector<std::optional<Range>>(1000)); // 1,001 commas for 1,000 words: many placements

    // One letter word closing them all makes the placement unique again, and it is reported.
    text.assign(text.size() - 3, ',');
    for (std::size_t i = 1; i < text.size(); i += 2)
        text[i] = ' ';
    text += " x";
    words.back() = "x";
    std::vector<std::optional<Range>> expected(1000);
    expected.back() = Range{text.size() - 1, text.size()};
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words), expected);
}

} // namespace
} // namespace DuzezorEduzu
