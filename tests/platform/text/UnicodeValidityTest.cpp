#include "platform/text/UnicodeText.h"

#include <gtest/gtest.h>

namespace {

using platform::text::UnicodeText::isValidUtf8;

// Runs of eight ASCII bytes are skipped a word at a time; a bad sequence just before, inside or
// right after such a run must still be seen.
TEST(UnicodeValidityTest, BadSequencesAroundAsciiWordsAreFound) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"abcdefgh", true},
        {"abcdefgh\xc3\xa9", true},
        {"abcdefghijklmnop\xe2\x80\x94xyz", true},
        {"\xf0\x9f\x98\x80"
         "abcdefgh",
         true},
        {"abcdefgh\xc3", false},
        {"abcdefghij\x80klmnopqr", false},
        {"abcdefg\xc0\xaf"
         "abcdefgh",
         false},
        {"abcdefgh\xed\xa0\x80", false},
        {"abcdefghabcdefgh\xf4\x90\x80\x80", false},
        {"\xffzzzzzzzzzzzzzzz", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

} // namespace
