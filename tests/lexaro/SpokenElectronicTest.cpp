#include "lexaro/itn/en/Electronic.h"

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
        {"john smith at example dot com", "johnsmith@example.com"},
        {"j dot doe at mail dot example dot org", "j.doe@mail.example.org"},
        {"one two three at x dot io", "123@x.io"},
        {"o seven at o dot com", "07@o.com"},
        {"Dot at example dot com", "Dot @example.com"},
        {"first underscore last dash two at site dot net", "first_last-2@site.net"},
        {"John at Example dot COM", "John@Example.COM"},
        {"john at example", std::nullopt},
        {"john at example com", std::nullopt},
        {"mail me at support at example dot com", "mailme@support at example dot com"},
        // A stop word after a one-letter label ends the domain; it is not joined to the label.
        {"john at x dot y or call", "john@x.y or call"},
        {"john at mail dot x is down", "john@mail.x is down"},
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
        {"example dot com is down", "example.com is down"},
        {"see example dot com", "seeexample.com"},
        {"go to example dot com", std::nullopt},
        {"G mail dot com", "gmail.com"},
        {"x dot y is down", "x.y is down"},
        {"example dot c is down", "example.c is down"},
        {"example dot C and more", "example.C and more"},
        {"my site dot co dot uk", "mysite.co.uk"},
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

} // namespace
