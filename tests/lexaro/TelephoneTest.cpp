#include "lexaro/itn/en/Telephone.h"
#include "lexaro/nemo.h"
#include "lexaro/tn/en/Telephone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct PhoneCase {
    std::string span;
    std::optional<std::string> expected;
};

TEST(SpokenTelephone, DigitStringsAndGrouping) {
    const PhoneCase cases[] = {
        {"one two", std::nullopt},
        {"one two three", "123"},
        {"five five five one two three four", "555-1234"},
        {"call five five five one two three four", std::nullopt},
        {"five five five one two three four five six seven", "555-123-4567"},
        {"one eight hundred", std::nullopt},
        {"one eight zero zero five five five one two three four", "1 800-555-1234"},
        {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
        {"one two three four five", "123-45"},
        {"double five one", "551"},
        {"triple seven", "777"},
        {"triple ten", std::nullopt},
        {"double ten five", "101-05"},
        {"one hundred", std::nullopt},
        {"one two, three", std::nullopt},
        {"one point five", std::nullopt},
        {"plus four four two", "+44 2"},
        {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"plus one eight two", "+18 2"},
        {"plus one ten", "+1 10"},
        {"plus eleven two three", "112-3"},
        {"plus forty four", std::nullopt},
        {"plus seventy", std::nullopt},
        {"hello world", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::telephone::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(SpokenTelephone, DottedIdentityAndCodeForms) {
    const PhoneCase cases[] = {
        {"one nine two dot one six eight dot zero dot one", "192.168.0.1"},
        {"ten dot double one dot twenty five dot one", "10.11.25.1"},
        {"one nine two dot hello", std::nullopt},
        {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
        {"SSN one two three four five six seven eight nine", "SSN is 123-45-6789"},
        {"my SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
        {"ssn one two three four five six seven eight", std::nullopt},
        {"ssn one two three four five six seven eight nine zero", "ssn is 123-45-6789"},
        {"r t x forty ninety", "RTX 4090"},
        {"nineteen twenty x ten eighty", "1920x1080"},
        {"one x two", "1x2"},
        {"version x two", std::nullopt},
        {"four k", "4k"},
        {"g p u", std::nullopt},
        {"g t x ten eighty", "GTX 1080"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::telephone::parse(c.span), c.expected) << "'" << c.span << "'";
}

// Every word of the span must belong to the number: a sentence holding number words is no
// telephone number, and its words are never dropped or glued to digits.
TEST(SpokenTelephone, APlainWordIsNoPartOfANumber) {
    const PhoneCase spans[] = {
        {"it costs five dollars and twenty five cents", std::nullopt},
        {"room four two one", std::nullopt},
        {"i have two kids and three dogs", std::nullopt},
        {"one nine two dot one six eight dot zero dot one please", std::nullopt},
        {"ssn one two three four five six seven eight nine thanks", std::nullopt},
    };
    for (const auto &c : spans)
        EXPECT_EQ(lexaro::itn::en::telephone::parse(c.span), c.expected) << "'" << c.span << "'";
    for (const char *text : {"it costs five dollars and twenty five cents", "room four two one",
                             "i have two kids and three dogs"}) {
        char *out = nemo_normalize(text);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, text);
        nemo_free_string(out);
    }
}

// Lower-casing 'İ' adds a byte; the keyword must still be the span's own three letters.
TEST(SpokenTelephone, KeywordCutOnCharacterBoundaries) {
    EXPECT_EQ(
        lexaro::itn::en::telephone::parse("\u0130\u0130 SSN one two three four five six seven eight nine"),
        "i\u0307i\u0307 SSN is 123-45-6789");
    EXPECT_EQ(lexaro::itn::en::telephone::parse("\u0130ssn one two three four five six seven eight nine"),
              "i\u0307 ssn is 123-45-6789");
}

TEST(SpokenTelephone, DigitReading) {
    using lexaro::itn::en::telephone::parse_digit_sequence_with_double;
    EXPECT_EQ(parse_digit_sequence_with_double("twenty five"), "25");
    EXPECT_EQ(parse_digit_sequence_with_double("ten five"), "105");
    EXPECT_EQ(parse_digit_sequence_with_double("double oh seven"), "007");
    EXPECT_EQ(parse_digit_sequence_with_double("double hello"), std::nullopt);
    EXPECT_EQ(parse_digit_sequence_with_double("plus triple"), std::nullopt);
}

TEST(WrittenTelephone, DigitAndVanityForms) {
    const PhoneCase cases[] = {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"555-123-4567", "five five five, one two three, four five six seven"},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"555.123.4567", "five five five, one two three, four five six seven"},
        {"1-800-FLOWERS", "one, eight hundred, FLOWERS"},
        {"1-0800-FLOWERS", "one, eight hundred, FLOWERS"},
        {"1-800-FLOWERS-NOW", "one, eight hundred, FLOWERS NOW"},
        {"1-800-flowers", std::nullopt},
        {"5551234", std::nullopt},
        {"555-123", std::nullopt},
        {"555 123 4567 ext", std::nullopt},
        {"call 555-1234", std::nullopt},
        {"555\t123\t4567", std::nullopt},
        {"555+123-4567", std::nullopt},
        {"99999999999999999999-A-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::telephone::parse(c.span), c.expected) << "'" << c.span << "'";
    EXPECT_EQ(lexaro::tn::en::telephone::split_phone_groups("(1+2) 3"),
              (std::vector<std::string>{"12", "3"}));
    EXPECT_EQ(lexaro::tn::en::telephone::spell_digit_group("4x2"), "four two");
}

// A written number starts with a digit, "+" or "(" and ends in a digit: the sentence's full stop, a
// minus sign or a leading point is not one of its separators, on both roads.
TEST(WrittenTelephone, TheSentenceKeepsItsOwnMarks) {
    for (const char *span : {"1990-1995.", "555-123-4567.", "-523256446159326.96", ".555-123-4567"})
        EXPECT_EQ(lexaro::tn::en::telephone::parse(span), std::nullopt) << "'" << span << "'";
    const std::pair<const char *, const char *> sentences[] = {
        {"It ran 1990-1995.", "It ran nineteen ninety to nineteen ninety five."},
        {"Call 555-123-4567.", "Call five five five, one two three, four five six seven."},
    };
    for (const auto &[written, spoken] : sentences)
        for (auto *normalize :
             {&nemo_tn_normalize_sentence, +[](const char *t) { return nemo_tn_fst(t, "en"); }}) {
            char *out = normalize(written);
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, spoken) << "'" << written << "'";
            nemo_free_string(out);
        }
}

} // namespace
