#include "lexaro/itn/en/Electronic.h"
#include "lexaro/nemo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct SpokenCase {
    std::string span;
    std::optional<std::string> expected;
};

TEST(SpokenElectronic, EmailAddresses) {
    const SpokenCase cases[] = {
        {"john at example dot com", "john@example.com"},
        {"john smith at example dot com", std::nullopt},
        {"j dot doe at mail dot example dot org", "j.doe@mail.example.org"},
        {"one two three at x dot io", "123@x.io"},
        {"o seven at o dot com", "07@o.com"},
        {"Dot at example dot com", "Dot @example.com"},
        {"first underscore last dash two at site dot net", "first_last-2@site.net"},
        {"John at Example dot COM", "John@Example.COM"},
        {"john at example", std::nullopt},
        {"john at example com", std::nullopt},
        {"mail me at support at example dot com", std::nullopt},
        // Words after the domain are the sentence's: the span holding them is no address, and the
        // sentence driver reads the shorter one.
        {"john at x dot y or call", std::nullopt},
        {"john at mail dot x is down", std::nullopt},
        {"john at example dot com and jane", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::electronic::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(SpokenElectronic, SchemesAndBareDomains) {
    const SpokenCase cases[] = {
        {"h t t p s colon slash slash example dot com", "https://example.com"},
        {"http colon slash slash example dot com slash docs", "http://example.com/docs"},
        {"w w w dot example dot org", "www.example.org"},
        {"h t t p colon slash slash", std::nullopt},
        {"example dot com", "example.com"},
        {"example dot com is down", std::nullopt},
        {"see example dot com", std::nullopt},
        {"go to example dot com", std::nullopt},
        {"G mail dot com", "gmail.com"},
        {"x dot y is down", std::nullopt},
        {"example dot c is down", std::nullopt},
        {"example dot C and more", std::nullopt},
        {"my site dot co dot uk", std::nullopt},
        {"abc1 dot com", std::nullopt},
        {"EXAMPLE dot com", "EXAMPLE.com"},
        {"dot", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::electronic::parse(c.span), c.expected) << "'" << c.span << "'";
}

// Lower-casing 'İ' adds a byte; the cut at " at " must still fall between characters.
TEST(SpokenElectronic, CutsOnCharacterBoundariesAfterLongerLowerCase) {
    EXPECT_EQ(lexaro::itn::en::electronic::parse("\u0130\u0130\u0130 at example dot com"),
              "\u0130\u0130\u0130@example.com");
    EXPECT_EQ(lexaro::itn::en::electronic::parse("\u0130 at Example dot com"), "\u0130@Example.com");
}

TEST(SpokenElectronic, DomainWordsNeverFail) {
    using lexaro::itn::en::electronic::parse_domain_part_with_case;
    EXPECT_EQ(parse_domain_part_with_case("example dot com slash docs"), "example.com/docs");
    EXPECT_EQ(parse_domain_part_with_case("a b c"), "abc");
    EXPECT_EQ(parse_domain_part_with_case("x dot y , and more"), "x.y , and more");
    EXPECT_EQ(parse_domain_part_with_case("example dot com caf\u00E9 time"), "example.com caf\u00E9 time");
    EXPECT_EQ(parse_domain_part_with_case(""), "");
}

// The address is the shortest span the rule needs: plain words before or after it are never glued
// into the user name or a label, and the sentence driver leaves them as words.
TEST(SpokenElectronic, WordsAroundTheAddressStayWords) {
    const SpokenCase spans[] = {
        {"visit example dot com today", std::nullopt},
        {"example dot com today", std::nullopt},
        {"email me at john at example dot com please", std::nullopt},
        {"me at john at example dot com", std::nullopt},
        {"john at example dot com please", std::nullopt},
        {"john at example dot com", "john@example.com"},
        {"example dot in", std::nullopt},
    };
    for (const auto &c : spans)
        EXPECT_EQ(lexaro::itn::en::electronic::parse(c.span), c.expected) << "'" << c.span << "'";
    const std::pair<const char *, const char *> sentences[] = {
        {"visit example dot com today", "visit example.com today"},
        {"email me at john at example dot com please", "email me at john@example.com please"},
        {"write to j dot doe at mail dot example dot org now", "write to j.doe@mail.example.org now"},
        {"see h t t p s colon slash slash example dot com for more", "see https://example.com for more"},
    };
    for (const auto &[spoken, written] : sentences) {
        char *out = nemo_normalize_sentence(spoken);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, written) << "'" << spoken << "'";
        nemo_free_string(out);
    }
}

} // namespace
