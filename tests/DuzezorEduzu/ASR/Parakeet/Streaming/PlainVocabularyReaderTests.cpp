#include "DuzezorEduzu/ASR/Parakeet/Streaming/PlainVocabularyReader.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace {

using DuzezorEduzu::readPlainVocabulary;
using Vocabulary = std::map<std::int64_t, std::string>;

// The plain reference: a whole parse, then every id-named member.
Vocabulary parsedVocabulary(const std::string &text) {
    Vocabulary pieces;
    const nlohmann::json document = nlohmann::json::parse(text);
    for (auto member = document.begin(); member != document.end(); ++member)
        if (const auto id = DuzezorEduzu::StringUtils::parseSignedDecimal(member.key()))
            pieces.emplace(*id, member.value().get<std::string>());
    return pieces;
}

TEST(PlainVocabularyReaderTest, ReadsWhatAFullParseReads) {
    const std::string marker = "\xE2\x96\x81";
    const std::vector<std::string> texts = {
        "{}",
        " \t\r\n{ \n} \r\n",
        R"({"0": "a", "1": "b", "2": "c"})",
        R"({"5":"x","-3":"y","+4":"z","abc":"skipped","":"empty name","1.5":"not an id"})",
        R"({"9223372036854775807": "max", "-9223372036854775808": "min", "9223372036854775808": "over"})",
        "{\"1\": \"" + marker + "hello\", \"2\": \"caf\xC3\xA9\", \"3\": \"\xF0\x9F\x98\x80\", \"4\": \"\xE4\xB8\xAD\"}",
        R"({"1": "\"\\\/\b\f\n\r\t", "2": "\u00e9\u2581x", "3": "\ud83d\ude00", "4": "a\u0000b", "5": "\u00C9"})",
        R"({"\u0031\u0032": "escaped name", "3": ""})",
        // Higher ids first, and a non-id name given twice.
        R"({"30": "c", "20": "b", "10": "a", "w": "1", "w": "2"})",
    };
    for (const auto &text : texts) {
        const auto plain = readPlainVocabulary(text);
        ASSERT_TRUE(plain.has_value()) << text;
        EXPECT_EQ(*plain, parsedVocabulary(text)) << text;
    }
}

TEST(PlainVocabularyReaderTest, ALargeVocabularyReadsTheSameRawOrEscaped) {
    nlohmann::json document = nlohmann::json::object();
    const std::vector<std::string> letters = {"a", "\xC3\xA9", "\xE2\x96\x81", "\xF0\x9F\x98\x80", "\"", "\\", "\n"};
    for (int id = 0; id < 5000; ++id)
        document[std::to_string(id)] = letters[id % letters.size()] + std::to_string(id) + letters[id % 3];
    for (const bool asciiOnly : {false, true}) {
        const std::string text = document.dump(asciiOnly ? 1 : -1, ' ', asciiOnly);
        const auto plain = readPlainVocabulary(text);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, parsedVocabulary(text));
    }
}

// Everything else goes to the general reader, which reports the errors.
TEST(PlainVocabularyReaderTest, LeavesEveryOtherTextToTheGeneralReader) {
    const std::vector<std::string> texts = {
        "",
        "   ",
        R"(["a"])",
        R"("text")",
        "\xEF\xBB\xBF{}",                          // byte-order mark
        R"({"1": 5})",                             // wrong value types
        R"({"1": null})",
        R"({"1": ["a"]})",
        R"({"1": {"2": "a"}})",
        R"({"abc": true, "1": "a"})",
        R"({"7": "a", "7": "b"})",                 // one id named twice
        R"({"7": "a", "07": "b"})",
        R"({"1": "a",})",                          // broken syntax
        R"({"1": "a"} x)",
        R"({"1": "a"}{})",
        R"({"1" "a"})",
        R"({1: "a"})",
        R"({"1": "a")",
        R"({"1": "a)",
        R"({"1": "a\)",
        R"({"1": "\x"})",                          // bad escapes
        R"({"1": "\u12"})",
        R"({"1": "\u12G4"})",
        R"({"1": "\ud83d"})",                      // lone surrogates
        R"({"1": "\ud83dx"})",
        R"({"1": "\ud83d\u0041"})",
        R"({"1": "\ude00"})",
        "{\"1\": \"a\tb\"}",                       // raw control character
        "{\"1\": \"\xC0\x80\"}",                   // ill-formed UTF-8: overlong, surrogate, too high,
        "{\"1\": \"\xED\xA0\x80\"}",               // stray continuation, cut short
        "{\"1\": \"\xF4\x90\x80\x80\"}",
        "{\"1\": \"\xF5\x80\x80\x80\"}",
        "{\"1\": \"\x80\"}",
        "{\"1\": \"\xE2\x96\"}",
        "{\"1\": \"\xE0\x80\xAF\"}",
        "{\"1\": \"\xF0\x80\x80\xAF\"}",
    };
    for (const auto &text : texts)
        EXPECT_FALSE(readPlainVocabulary(text).has_value()) << testing::PrintToString(text);
}

} // namespace
