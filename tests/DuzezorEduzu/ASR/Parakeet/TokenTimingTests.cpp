#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace DuzezorEduzu;

namespace {
const std::string wordMarker = "\xE2\x96\x81";

TokenTiming token(std::string text, double start, double end) {
    return TokenTiming{std::move(text), 1, start, end, 0.9f};
}
} // namespace

TEST(BuildWordTimings, GroupsTokensIntoWords) {
    struct Case {
        const char *name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"only blanks and pads", {token("<blank>", 0, 1), token("<pad>", 1, 2), token("", 2, 3)}, {}},
        {"hello world",
         {token(wordMarker + "he", 0.0, 0.1), token("llo", 0.1, 0.2), token(wordMarker + "world", 0.3, 0.4)},
         {{"hello", 0.0, 0.2}, {"world", 0.3, 0.4}}},
        {"unprefixed first token",
         {token("abc", 0, 1), token(wordMarker + "d", 1, 2)},
         {{"abc", 0, 1}, {"d", 1, 2}}},
        {"space prefix",
         {token(" he", 0, 1), token("y", 1, 2), token(" you", 2, 3)},
         {{"hey", 0, 2}, {"you", 2, 3}}},
        {"lone marker starts an empty word",
         {token(wordMarker + "a", 0, 1), token(wordMarker, 1, 2), token("b", 2, 3), token("c", 3, 4)},
         {{"a", 0, 1}, {"bc", 2, 4}}},
        {"whitespace-only words vanish, tabs trimmed, newline kept",
         {token(" \t", 0, 1), token(wordMarker + "x\t", 1, 2), token(" \n", 2, 3)},
         {{"x", 1, 2}, {"\n", 2, 3}}},
        {"blank inside a word is skipped",
         {token(wordMarker + "ab", 0, 1), token("<blank>", 1, 2), token("cd", 2, 3)},
         {{"abcd", 0, 3}}},
        {"double marker keeps the second",
         {token(wordMarker + wordMarker + "q", 0, 1)},
         {{wordMarker + "q", 0, 1}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
    }
}

TEST(TokenTimingJson, RoundTripsAndRejectsBadInput) {
    const TokenTiming original{" hi", 42, 0.08, 0.16, 0.1f};
    const nlohmann::json j = original;
    EXPECT_EQ(j.size(), 5u);
    EXPECT_DOUBLE_EQ(j.at("confidence").get<double>(), 0.1); // shortest form of the float
    EXPECT_EQ(j.get<TokenTiming>(), original);
    EXPECT_EQ(nlohmann::json::parse(j.dump()).get<TokenTiming>(), original);

    for (const char *key : {"token", "tokenId", "startTime", "endTime", "confidence"}) {
        nlohmann::json missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<TokenTiming>(), nlohmann::json::exception) << key;
    }
    nlohmann::json wrong = j;
    wrong["tokenId"] = "42";
    EXPECT_THROW(wrong.get<TokenTiming>(), nlohmann::json::type_error);
    wrong = j;
    wrong["tokenId"] = 4.5;
    EXPECT_THROW(wrong.get<TokenTiming>(), nlohmann::json::type_error);
    wrong = j;
    wrong["startTime"] = nullptr;
    EXPECT_THROW(wrong.get<TokenTiming>(), nlohmann::json::type_error);
    EXPECT_THROW(nlohmann::json::array().get<TokenTiming>(), nlohmann::json::type_error);

    // NaN has no JSON form: refuse it instead of writing null.
    EXPECT_THROW(nlohmann::json(TokenTiming{"a", 1, 0.0, NAN, 0.5f}), std::invalid_argument);

    const WordTiming word{"hello", 0.0, 0.2};
    const nlohmann::json w = word;
    EXPECT_EQ(w.get<WordTiming>(), word);
    nlohmann::json noWord = w;
    noWord.erase("word");
    EXPECT_THROW(noWord.get<WordTiming>(), nlohmann::json::out_of_range);
}
