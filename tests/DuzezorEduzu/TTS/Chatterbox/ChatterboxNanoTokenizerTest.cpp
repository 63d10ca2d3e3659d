#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>

namespace DuzezorEduzu {
namespace {

TEST(ByteLevelCharacters, PrintableBytesStandForThemselvesTheRestFollowU0100) {
    const auto &table = ByteLevelCharacters::bytesToUnicode();
    const std::pair<int, const char *> cases[] = {
        {0, "\u0100"},   {32, "\u0120"},  {33, "!"},       {126, "~"},      {127, "\u0121"}, {160, "\u0142"},
        {161, "\u00a1"}, {172, "\u00ac"}, {173, "\u0143"}, {174, "\u00ae"}, {255, "\u00ff"},
    };
    for (const auto &[byte, character] : cases)
        EXPECT_EQ(table[static_cast<std::size_t>(byte)], character) << byte;
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 256u);
    EXPECT_EQ(ByteLevelCharacters::mapBytes(" \u00e9"),
              (std::vector<std::string>{"\u0120", "\u00c3", "\u00a9"}));
}

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    ChatterboxNanoTokenizer
    tokenizer(const std::string &added = R"({"[S]": 100, "[SPEAKER]": 101})",
              const std::string &merges = "#version: 0.2\nh e\nl l\nhe ll\nhell o\n\u0120 w\n",
              const std::string &vocab = defaultVocab) {
        std::ofstream(folder.path() / "vocab.json") << vocab;
        std::ofstream(folder.path() / "merges.txt") << merges;
        std::ofstream(folder.path() / "added_tokens.json") << added;
        return {folder.path() / "vocab.json", folder.path() / "merges.txt",
                folder.path() / "added_tokens.json"};
    }

    static constexpr const char *defaultVocab =
        R"({"h": 0, "e": 1, "l": 2, "o": 3, "he": 4, "ll": 5, "hell": 6, "hello": 7, "\u0120": 8, "\u0120w": 9,
            "w": 10, "r": 11, "d": 12})";
    test_support::TempFolder folder{"chatterbox-nano-tokenizer"};
};

TEST_F(ChatterboxNanoTokenizerTest, EncodesBytePiecesAndAddedTokens) {
    const auto t = tokenizer();
    struct Case {
        const char *text;
        std::vector<int64_t> ids;
    };
    const Case cases[] = {
        {"hello", {7}},
        // The space stays with the word that follows it.
        {"hello world", {7, 9, 3, 11, 2, 12}},
        // An added token inside a word: both halves are pieces of their own.
        {"hel[S]lo", {4, 2, 100, 2, 3}},
        // "[S]" is listed first, but the longer "[SPEAKER]" wins where both could start.
        {"[SPEAKER]he", {101, 4}},
        // White space alone is one piece of byte symbols.
        {"   ", {8, 8, 8}},
        // Symbols the vocabulary lacks are left out.
        {"hq!", {0}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(t.encode(c.text), c.ids) << c.text;
}

TEST_F(ChatterboxNanoTokenizerTest, MergesSkipCommentsAndEmptyLines) {
    const auto t = tokenizer(R"({})", "#version: 0.2\n\nh e\n#not a merge\nh e\nl l");
    EXPECT_EQ(t.mergeRank().at("h e"), 1); // the repeat's rank
    EXPECT_EQ(t.mergeRank().at("l l"), 2);
    EXPECT_EQ(t.mergeRank().size(), 2u);
    // Without merges every byte symbol is its own token.
    EXPECT_EQ(tokenizer(R"({})", "#version: 0.2\n").encode("hello"), (std::vector<int64_t>{0, 1, 2, 2, 3}));
    EXPECT_EQ(tokenizer().mergeRank().at("h e"), 0);
}

TEST_F(ChatterboxNanoTokenizerTest, EqualLengthAddedTokensKeepTheirFileOrder) {
    // Precomposed and decomposed e-acute are canonically equal: the first in the file wins.
    EXPECT_EQ(tokenizer(R"({"\u00e9": 200, "e\u0301": 201})").encode("\u00e9"), (std::vector<int64_t>{200}));
    EXPECT_EQ(tokenizer(R"({"e\u0301": 201, "\u00e9": 200})").encode("\u00e9"), (std::vector<int64_t>{201}));
}

TEST_F(ChatterboxNanoTokenizerTest, ConstructionAndValidateMessages) {
    EXPECT_EQ(chatterboxMalformed([&] { tokenizer(R"({})", "", "[1]"); }), "vocab.json: not an object");
    EXPECT_EQ(chatterboxMalformed([&] { tokenizer(R"({})", "", R"({"a": 1, "b": 2.5})"); }),
              "vocab.json: non-integer id for 'b'");
    EXPECT_EQ(chatterboxMalformed([&] { tokenizer(R"({"x": "y"})"); }),
              "added_tokens.json: non-integer id for 'x'");
    EXPECT_THROW(tokenizer("{"), nlohmann::json::parse_error);

    const auto t = tokenizer();
    EXPECT_EQ(chatterboxMalformed([&] { t.validate(12); }), "vocab id 12 for 'd' outside 0..<12");
    EXPECT_EQ(chatterboxMalformed([&] { t.validate(101); }),
              "added-token id 101 for '[SPEAKER]' outside 0..<101");
    EXPECT_NO_THROW(t.validate(102));
    // An added token on a vocabulary piece's id would read that piece's row.
    EXPECT_EQ(chatterboxMalformed([&] { tokenizer(R"({"[S]": 12})").validate(102); }),
              "added-token id 12 names both 'd' and '[S]'");
}

// Long runs keep every piece: a run of blanks once overflowed the pattern's backtracking stack and the
// whole text encoded to nothing; one long word is merged whole.
TEST_F(ChatterboxNanoTokenizerTest, LongRunsKeepEveryPiece) {
    const auto t = tokenizer();
    // The blanks but the last are one piece of byte symbols; the last stays with the word.
    std::vector<int64_t> blanks(400000, 8);
    blanks.push_back(4);
    EXPECT_EQ(t.encode(std::string(400000, ' ') + "he"), blanks);

    std::string word;
    for (int i = 0; i < 3200; ++i)
        word += "hello";
    EXPECT_EQ(t.encode(word), std::vector<int64_t>(3200, 7));
}

TEST(ChatterboxNanoTokenizerPuncNorm, CleansPunctuationAndEnds) {
    const std::pair<const char *, const char *> cases[] = {
        {"", "You need to add some text for me to talk."},
        {"   ", ""},
        {"hello world", "Hello world."},
        {" hello", "hello."},
        {"Note:", "Note,"},
        {"Wait\u2026", "Wait,"},
        {"It\u2019s fine...", "It's fine..."},
        {"\u201cQuote\u201d \u2014 end ; x", "\"Quote\" - end ; x."},
        {"Stop  ,  now?", "Stop, now?"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(text), expected) << text;
}

} // namespace
} // namespace DuzezorEduzu
