#include "harkener-speech/LineText.h"

#include <gtest/gtest.h>

#include <string>

using namespace harkener;

namespace {
const std::string fffd = "\xEF\xBF\xBD";
}

TEST(LineText, RepairReplacesEachIllFormedSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"caff\xC3\xA8", "caff\xC3\xA8"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd}, // truncated at the end
        {"\xE2\x82"
         "x",
         fffd + "x"},                                     // truncated three-byte sequence: one replacement
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate is three bad bytes
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\x80\x80", fffd + fffd},                        // stray continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3)}, // NUL is valid text
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(repairUtf8(in), out);
}

TEST(LineText, TrimsHorizontalSpaceOnly) {
    EXPECT_EQ(trimHorizontal("  \t x y \t "), "x y");
    EXPECT_EQ(trimHorizontal("\xC2\xA0\xE3\x80\x80"
                             "a"
                             "\xE2\x80\x83"),
              "a"); // no-break, ideographic, em space
    EXPECT_EQ(trimHorizontal(" \t "), "");
    EXPECT_EQ(trimHorizontal("\r{} "), "\r{}") << "a carriage return is not horizontal space";
    EXPECT_EQ(trimHorizontal("\xC3\xA8"), "\xC3\xA8");
}

TEST(LineText, FirstCharactersCountsWhatTheUserSees) {
    EXPECT_EQ(firstCharacters("abcdef", 3), "abc");
    EXPECT_EQ(firstCharacters("ab", 5), "ab");
    EXPECT_EQ(firstCharacters("abc", 0), "");
    // e + combining grave is one character; so is a family emoji joined with ZWJ.
    const std::string eGrave = "e\xCC\x80";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    EXPECT_EQ(firstCharacters(eGrave + eGrave + "x", 2), eGrave + eGrave);
    EXPECT_EQ(firstCharacters(family + "z", 1), family);
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "\xC3\xA8"; // è, two bytes each
    EXPECT_EQ(firstCharacters(many, 200), many.substr(0, 400));
}
