#include "lexaro/itn/en/Whitelist.h"
#include "lexaro/Drivers.h"
#include "lexaro/tn/en/Whitelist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct WhitelistCase {
    std::string span;
    std::optional<std::string> expected;
};

TEST(SpokenWhitelist, PhrasesExactEntriesAndCapitals) {
    const WhitelistCase cases[] = {
        {"doctor smith", "dr. smith"},
        {"Doctor Smith", "Dr. Smith"},
        {"DOCTOR who", "Dr. who"},
        {"r t x", "RTX"},
        {"  R T X ", "RTX"},
        {"an r t x card", std::nullopt},
        {"the seven eleven store", "the 7-eleven store"},
        {"mister and misses", "mr. and mrs."},
        {"mister mister", "mr. mister"},
        {"for example s and p five hundred", "e.g. S&P 500"},
        {"p c i e x eight", "PCIe x8"},
        {"c u d n n", "cuDNN"},
        {"cat five e", "CAT5e"},
        {"l g a eleven fifty socket", "LGA 1150 socket"},
        {"hello", std::nullopt},
        // Whole words only: a phrase inside a longer word is not an abbreviation.
        {"doctors", std::nullopt},
        {"saints", std::nullopt},
        {"the doctors and the doctor", "the doctors and the dr."},
        {"saint louis", "st. louis"},
        {"misses2", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::whitelist::parse(c.span), c.expected) << "'" << c.span << "'";
}

// A lower case that is longer than its letter must not shift the cut.
TEST(SpokenWhitelist, CutsOnCharacterBoundariesAfterLongerLowerCase) {
    EXPECT_EQ(lexaro::itn::en::whitelist::parse("\u0130stanbul doctor"), "\u0130stanbul dr.");
    EXPECT_EQ(lexaro::itn::en::whitelist::parse("\u0130\u0130 Mister X"), "\u0130\u0130 Mr. X");
}

TEST(SpokenWhitelist, ReplacesOnlyItsOwnWordsInTheSentenceDriver) {
    // An entry replaces its own words; the numbers beside it are read as numbers.
    EXPECT_EQ(lexaro::normalize_sentence_inner("doctor twenty five", 16, false, false), "dr. 25");
    EXPECT_EQ(lexaro::normalize_sentence_inner("he misses twenty five trains", 16, false, false),
              "he misses 25 trains");
    EXPECT_EQ(lexaro::normalize_sentence_inner("Misses Jones", 16, false, false), "Mrs. Jones");
    EXPECT_EQ(lexaro::normalize_sentence_inner("ask doctors about twenty five", 16, false, false),
              "ask doctors about 25");
}

TEST(WrittenWhitelist, KeysAndInitials) {
    const WhitelistCase cases[] = {
        {"Dr.", "doctor"},    {"dr.", std::nullopt},  {" Mr ", "mister"},   {"401(k)", "four oh one k"},
        {"tv", "TV"},         {"etc.", "et cetera"},  {"U.S.", "US"},       {"U.S.A", "USA"},
        {"U.S.A.", "USA"},    {"J. R. R.", "JRR"},    {"A.", std::nullopt}, {"U.Sa.", std::nullopt},
        {"AB", std::nullopt}, {"u.s.", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::whitelist::parse(c.span), c.expected) << "'" << c.span << "'";
}

} // namespace
