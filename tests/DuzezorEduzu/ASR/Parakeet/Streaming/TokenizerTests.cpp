#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using DuzezorEduzu::Tokenizer;
using DuzezorEduzu::TokenizerError;

const std::string tokenizerMarker = "\xE2\x96\x81";

class TokenizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"tokenizer"};

    std::filesystem::path writeText(const std::string &text) {
        const auto path = folder.path() / "vocab.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(TokenizerTest, DecodeJoinsPiecesTurnsMarkersIntoSpacesAndTrimsOnlyHorizontalSpace) {
    const std::string json = nlohmann::json{
        {"1", tokenizerMarker + "hello"},
        {"2", tokenizerMarker + "world"},
        {"3", tokenizerMarker + "hel"},
        {"4", "lo"},
        {"5", tokenizerMarker},
        {"6", "\n"},
        {"7", "\t\xE3\x80\x80"}, // tab, ideographic space (Zs)
        {"8", "x"}}.dump();
    const Tokenizer tokenizer(writeText(json));
    struct TokenizerDecodeCase {
        std::vector<int> ids;
        std::string text;
    };
    const std::vector<TokenizerDecodeCase> cases = {
        {{}, ""},
        {{1, 2}, "hello world"},
        {{3, 4}, "hello"},
        {{5, 1}, "hello"},                // a leading marker-only piece is trimmed
        {{1, 5, 5, 2}, "hello   world"},  // runs are not collapsed
        {{1, 999, -4, 2}, "hello world"}, // unknown ids contribute nothing
        {{6, 8, 6}, "\nx\n"},             // line breaks stay
        {{7, 8, 7}, "x"},                 // tabs and Zs spaces go
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokenizer.decode(c.ids), c.text) << testing::PrintToString(c.ids);
    const std::vector<std::int64_t> wide{1, 2};
    EXPECT_EQ(tokenizer.decode(wide), "hello world");
    EXPECT_EQ(tokenizer.piece(1), tokenizerMarker + "hello");
    EXPECT_EQ(tokenizer.rawToken(4), "lo");
    EXPECT_EQ(tokenizer.piece(42), std::nullopt);
}

TEST_F(TokenizerTest, MemberNamesAreSignedDecimalIdsAndOthersAreSkipped) {
    const Tokenizer tokenizer(
        writeText(R"({"-1": "minus", "+2": "plus", "1.5": "frac", "abc": "word", "": "empty",
        " 3": "space", "3 ": "trail", "1e2": "exp", "0x10": "hex", "9223372036854775807": "max",
        "-9223372036854775808": "min", "9223372036854775808": "over", "--1": "double", "+": "sign"})"));
    const std::map<std::int64_t, std::string> expected{{-1, "minus"},
                                                       {2, "plus"},
                                                       {9223372036854775807LL, "max"},
                                                       {std::numeric_limits<std::int64_t>::min(), "min"}};
    EXPECT_EQ(tokenizer.vocabulary(), expected);
}

TEST_F(TokenizerTest, TheFirstNameOfAnIdInTheFileWins) {
    EXPECT_EQ(Tokenizer(writeText(R"({"7": "first", "07": "second"})")).piece(7), "first");
    EXPECT_EQ(Tokenizer(writeText(R"({"07": "first", "7": "second"})")).piece(7), "first");
}

TEST_F(TokenizerTest, ANameGivenTwiceTakesItsLastValue) {
    EXPECT_EQ(Tokenizer(writeText(R"({"5": "a", "6": "b", "5": "c"})")).vocabulary(),
              (std::map<std::int64_t, std::string>{{5, "c"}, {6, "b"}}));
    // Only the value that stands counts for the shape.
    EXPECT_EQ(Tokenizer(writeText(R"({"5": [1], "5": "c"})")).piece(5), "c");
}

TEST_F(TokenizerTest, FilesOfTheWrongShapeAreRejectedWithTheirOwnError) {
    for (const std::string text : {R"(["a", "b"])", R"({"1": "a", "2": 5})", R"({"1": null})", R"("text")",
                                   R"({"1": {"2": "a"}})", R"({"1": "a", "2": ["b"]})"}) {
        try {
            Tokenizer tokenizer(writeText(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const TokenizerError &error) {
            EXPECT_NE(std::string(error.what()).find("vocab.json"), std::string::npos) << error.what();
        }
    }
}

TEST_F(TokenizerTest, ReadAndParseErrorsPassThrough) {
    EXPECT_THROW(Tokenizer(folder.path() / "missing.json"), std::filesystem::filesystem_error);
    EXPECT_THROW(Tokenizer(writeText("{not json")), nlohmann::json::parse_error);
    // A text that breaks off is a parse error even after a member of the wrong shape.
    EXPECT_THROW(Tokenizer(writeText(R"({"1": 5, "2": "a")")), nlohmann::json::parse_error);
}

TEST_F(TokenizerTest, OneSharedInstanceDecodesFromManyThreads) {
    const std::shared_ptr<const Tokenizer> shared =
        Tokenizer::load(writeText(nlohmann::json{{"1", tokenizerMarker + "a"}, {"2", "b"}}.dump()));
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (shared->decode(std::vector<int>{1, 2, 1}) != "ab a")
                    ++wrong;
        });
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
