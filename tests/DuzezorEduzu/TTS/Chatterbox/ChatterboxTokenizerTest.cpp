#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace DuzezorEduzu {
namespace {

const char *const chatterboxTokenizerJson = R"({
  "version": "1.0",
  "normalizer": null,
  "added_tokens": [
    {"id": 21, "content": "[S", "special": true},
    {"id": 2, "content": "[en]", "special": true},
    {"id": 3, "content": "[SPACE]", "special": true}
  ],
  "model": {
    "type": "BPE",
    "vocab": {"[UNK]": 0, "[en]": 2, "[SPACE]": 3, "h": 4, "e": 5, "l": 6, "o": 7, "he": 8, "ll": 9,
              "hell": 10, "hello": 11, "w": 12, "r": 13, "d": 14, "[": 15, "]": 16, "c": 17, "a": 18,
              "f": 19, "\u0301": 20, "[S": 21, "b": 22, "ab": 23},
    "merges": ["h e", ["l", "l"], "he ll", "hell o", "a b", 7, ["a", "b"]]
  }
})";

class ChatterboxTokenizerTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string &text) {
        const auto path = folder.path() / "tokenizer.json";
        std::ofstream(path) << text;
        return path;
    }
    ChatterboxTokenizer tokenizer(const std::string &text = chatterboxTokenizerJson) {
        return ChatterboxTokenizer(write(text));
    }

    test_support::TempFolder folder{"chatterbox-tokenizer"};
};

TEST_F(ChatterboxTokenizerTest, EncodesTagWordsAndSpaceMarkers) {
    const auto t = tokenizer();
    struct Case {
        const char *text;
        const char *language;
        std::vector<int64_t> ids;
    };
    const Case cases[] = {
        // Tag and marker are added tokens; each word merged by rank.
        {"Hello World", "EN", {2, 11, 3, 12, 7, 13, 6, 14}},
        // A tag that is no added token falls into punctuation and word pieces.
        {"hello", "fr", {15, 19, 13, 16, 11}},
        // The combining accent is a symbol of its own after NFKD.
        {"Caf\u00e9", "en", {2, 17, 18, 19, 5, 20}},
        // "[SPACE]" and "[S" both match at the marker: the longer one wins though it comes later.
        {"a b", "en", {2, 18, 3, 22}},
        // Other white space is no marker; it only separates pieces.
        {"ab\tab", "en", {2, 23, 23}},
        // Symbols missing from the vocabulary take the [UNK] id.
        {"z", "en", {2, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(t.encode(c.text, c.language), c.ids) << c.text;
}

TEST_F(ChatterboxTokenizerTest, MergeFormsShareOneKeyAndTheLaterPositionWins) {
    const auto t = tokenizer();
    EXPECT_EQ(t.mergeRank().at("h e"), 0);
    EXPECT_EQ(t.mergeRank().at("l l"), 1);
    EXPECT_EQ(t.mergeRank().at("a b"), 6); // the skipped number still counts as a position
    EXPECT_EQ(t.mergeRank().size(), 5u);
    EXPECT_EQ(t.unkId(), 0);
    ASSERT_EQ(t.addedTokens().size(), 3u);
    EXPECT_EQ(t.addedTokens()[0].content, "[SPACE]");
    EXPECT_EQ(t.addedTokens()[1].content, "[en]");
}

TEST_F(ChatterboxTokenizerTest, WithoutUnkTheUnknownIdIsOne) {
    const auto t = tokenizer(R"({"model": {"vocab": {"a": 0, "b": 5}}})");
    EXPECT_EQ(t.unkId(), 1);
    EXPECT_TRUE(t.addedTokens().empty());
    EXPECT_EQ(t.encode("ab", "en"), (std::vector<int64_t>{1, 1, 1, 1, 0, 5}));
}

TEST_F(ChatterboxTokenizerTest, ConstructionChecksTheFile) {
    const std::pair<const char *, const char *> cases[] = {
        {R"([1])", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": []}})", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": {"a": 1, "b": "2"}}})", "tokenizer json: non-integer id for vocab entry 'b'"},
        {R"({"model": {"vocab": {"a": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[x]"}]})",
         "tokenizer json: malformed added_tokens entry"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": 3, "id": 1}]})",
         "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(chatterboxMalformed([&] { tokenizer(text); }), message) << text;
    // An array that is not all objects means no added tokens at all.
    EXPECT_TRUE(tokenizer(R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[x]", "id": 1}, 2]})")
                    .addedTokens()
                    .empty());
    EXPECT_THROW(tokenizer("{"), nlohmann::json::parse_error);
    EXPECT_THROW(ChatterboxTokenizer(folder.path() / "absent.json"), std::system_error);
}

TEST_F(ChatterboxTokenizerTest, ValidateNamesTheIdOutsideTheTable) {
    EXPECT_NO_THROW(tokenizer().validate(24));
    EXPECT_EQ(chatterboxMalformed([&] { tokenizer().validate(23); }),
              "tokenizer vocab id 23 for 'ab' outside 0..<23");
    const auto added =
        tokenizer(R"({"model": {"vocab": {"[UNK]": 0}}, "added_tokens": [{"content": "[x]", "id": 9}]})");
    EXPECT_EQ(chatterboxMalformed([&] { added.validate(9); }),
              "tokenizer added-token id 9 for '[x]' outside 0..<9");
    const auto noUnk = tokenizer(R"({"model": {"vocab": {"a": 0}}})");
    EXPECT_EQ(chatterboxMalformed([&] { noUnk.validate(1); }), "tokenizer [UNK] id 1 out of range");
    EXPECT_EQ(chatterboxMalformed([&] { tokenizer(R"({"model": {"vocab": {"a": -1}}})").validate(5); }),
              "tokenizer vocab id -1 for 'a' outside 0..<5");
}

TEST_F(ChatterboxTokenizerTest, ValidateRefusesAnIdThatNamesTwoPieces) {
    // Text would encode to the other piece's row: the stop token for a full stop, a space for a tag.
    const struct {
        const char *json;
        const char *error;
    } cases[] = {
        {R"({"model": {"vocab": {"[STOP]": 0, ".": 0}}})",
         "tokenizer vocab id 0 names both '[STOP]' and '.'"},
        {R"({"model": {"vocab": {"[UNK]": 1, "[SPACE]": 21}}, "added_tokens": [{"content": "[en]", "id": 21}]})",
         "tokenizer added-token id 21 names both '[SPACE]' and '[en]'"},
        {R"({"model": {"vocab": {"[UNK]": 0}}, "added_tokens": [{"content": "[en]", "id": 3},
            {"content": "[fr]", "id": 3}]})",
         "tokenizer added-token id 3 names both '[en]' and '[fr]'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatterboxMalformed([&] { tokenizer(c.json).validate(30); }), c.error) << c.json;
    // An added token that repeats its own vocabulary entry is one piece.
    EXPECT_NO_THROW(tokenizer().validate(24));
}

TEST(ChatterboxTokenizerPuncNorm, CleansPunctuationAndEnds) {
    const std::pair<const char *, const char *> cases[] = {
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"hello world", "Hello world."},
        {"wait... what", "Wait,  what."},
        {"Stop!", "Stop!"},
        {"\u00e9lan", "\u00c9lan."},
        {"\u00dfe", "SSe."},
        {"  a\t\n b  ", "a b."},
        {"Note: this; that \u2014 \u201cquoted\u201d \u2018x\u2019 - y",
         "Note, this,  that - \"quoted\" 'x', y."},
        {"Well , ok\u2026", "Well, ok,"},
        {"\u4f60\u597d\u3002", "\u4f60\u597d\u3002"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(text), expected) << text;
}

} // namespace
} // namespace DuzezorEduzu
