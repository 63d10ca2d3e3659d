#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"

#include <gtest/gtest.h>

#include <numeric>

namespace DuzezorEduzu {
namespace {

Supertonic3UnicodeProcessor identityProcessor(std::size_t size) {
    Supertonic3UnicodeProcessor processor;
    processor.indexer.resize(size);
    std::iota(processor.indexer.begin(), processor.indexer.end(), 0);
    return processor;
}

std::vector<int64_t> scalarIds(std::u32string_view text) {
    return {text.begin(), text.end()};
}

TEST(Supertonic3Preprocess, NormalisesInTheDocumentedOrder) {
    struct Case {
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"Hello world", "<en>Hello world.</en>"},
        {"Ready?", "<en>Ready?</en>"},
        {"\u6587\u3002", "<en>\u6587\u3002</en>"},
        {"Quote\u00bb", "<en>Quote\u00bb</en>"},
        {"Say \u201chi\u201d", "<en>Say \"hi\"</en>"},
        {"a\u2013b\u2014c", "<en>a-b-c.</en>"},
        {"snake_case [x] a|b /c #d \u2192e", "<en>snake case x a b c d e.</en>"},
        {"I \u2665 tea\u00a9\\", "<en>I tea.</en>"},
        {"Mail me@home, e.g., now i.e., later", "<en>Mail me at home, for example, now that is, later.</en>"},
        {"see.g., it", "<en>sefor example, it.</en>"},
        {"i.e.g., x", "<en>i.for example, x.</en>"},
        {"e.g.\\, that", "<en>for example, that.</en>"},
        {"ends e.g.", "<en>ends e.g.</en>"},
        {"Wait , what ? Yes !", "<en>Wait, what? Yes!</en>"},
        {"Two  , spaces", "<en>Two , spaces.</en>"},
        {"He said \"\"\"x\"\" ''y''", "<en>He said \"x\"'y'</en>"},
        {"  lines\n\n\tand\u00a0tabs  ", "<en>lines and tabs.</en>"},
        {"\uff21\uff22", "<en>AB.</en>"},
        {"", "<en></en>"},
        {" \n ", "<en></en>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.input, "en"), c.expected) << c.input;
}

TEST(Supertonic3Preprocess, EmojiAndFlagLettersVanish) {
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("Hi \U0001F600 \u2600 \U0001F680 there", "en"),
              "<en>Hi there.</en>");
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("\U0001F1EE\U0001F1F9\U0001F44D", "it"), "<it></it>");
}

// Compatibility decomposition comes first, so these never reach the replacement table as themselves.
TEST(Supertonic3Preprocess, DecompositionRunsBeforeTheReplacements) {
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a\u00b4b", "en"), "<en>a \u0301b.</en>");
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a\u2011b", "en"), "<en>a\u2010b.</en>");
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("caf\u00e9", "fr"), "<fr>cafe\u0301.</fr>");
}

TEST(Supertonic3Encode, AnEmptyTextHoldsOnlyTheTags) {
    const auto encoded = identityProcessor(256).encode({""}, {"en"});
    ASSERT_EQ(encoded.ids.size(), 1u);
    std::vector<int64_t> expected = scalarIds(U"<en></en>");
    expected.resize(128, 0);
    EXPECT_EQ(encoded.ids[0], expected);
    ASSERT_EQ(encoded.mask.size(), 1u);
    ASSERT_EQ(encoded.mask[0].size(), 1u);
    const auto &row = encoded.mask[0][0];
    ASSERT_EQ(row.size(), 128u);
    EXPECT_EQ(std::count(row.begin(), row.end(), 1.0f), 9);
    EXPECT_EQ(row[8], 1.0f);
    EXPECT_EQ(row[9], 0.0f);
}

TEST(Supertonic3Encode, TheTagsCountTowardTheFixedLength) {
    const auto processor = identityProcessor(256);
    // 118 letters and the added period: 119 scalars of text, 128 in all.
    const auto fits = processor.encode({std::string(118, 'a')}, {"en"});
    EXPECT_EQ(fits.ids[0][122], '.');
    EXPECT_EQ(fits.ids[0][127], '>');
    EXPECT_EQ(std::count(fits.mask[0][0].begin(), fits.mask[0][0].end(), 1.0f), 128);

    const auto cut = processor.encode({std::string(200, 'b')}, {"en"});
    std::vector<int64_t> expected = scalarIds(U"<en>");
    expected.resize(128, 'b');
    EXPECT_EQ(cut.ids[0], expected);
    EXPECT_EQ(std::count(cut.mask[0][0].begin(), cut.mask[0][0].end(), 1.0f), 128);
}

TEST(Supertonic3Encode, ScalarsBeyondTheTableGetMinusOne) {
    const auto encoded = identityProcessor(128).encode({"\u9f98x"}, {"ja"});
    std::vector<int64_t> expected = scalarIds(U"<ja>");
    expected.push_back(-1);
    for (int64_t id : scalarIds(U"x.</ja>"))
        expected.push_back(id);
    expected.resize(128, 0);
    EXPECT_EQ(encoded.ids[0], expected);
}

TEST(Supertonic3Encode, AnUnknownLanguageFailsBeforeLaterTexts) {
    const auto processor = identityProcessor(256);
    try {
        processor.encode({"fine", "", "also"}, {"en", "zh", "xx"});
        ADD_FAILURE() << "no error";
    } catch (const Supertonic3Error &error) {
        EXPECT_EQ(error.errorCase(), Supertonic3Error::Case::unsupportedLanguage);
        EXPECT_EQ(
            std::string(error.what()).rfind("Supertonic3 unsupported language 'zh'. Available: en, ko, ", 0),
            0u);
    }
    EXPECT_THROW(processor.encode({""}, {"EN"}), Supertonic3Error);
}

TEST(Supertonic3Encode, MasksCoverEachLengthUpToTheRow) {
    const auto masks = Supertonic3UnicodeProcessor::mask({0, 2, 9}, 4);
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0][0], (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(masks[1][0], (std::vector<float>{1, 1, 0, 0}));
    EXPECT_EQ(masks[2][0], (std::vector<float>{1, 1, 1, 1}));
}

} // namespace
} // namespace DuzezorEduzu
