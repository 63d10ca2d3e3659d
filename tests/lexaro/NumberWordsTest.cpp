#include "lexaro/tn/en/NumberWords.h"
#include "lexaro/tn/en/Cardinal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

namespace tn_en = lexaro::tn::en;

TEST(NumberWords, Chunks) {
    EXPECT_EQ(tn_en::chunk_to_words(0), "");
    EXPECT_EQ(tn_en::chunk_to_words(40), "forty");
    EXPECT_EQ(tn_en::chunk_to_words(105), "one hundred five");
    EXPECT_EQ(tn_en::chunk_to_words(1500), "fifteen hundred");
    EXPECT_EQ(tn_en::chunk_to_words(1999), "nineteen hundred ninety nine");
}

TEST(NumberWords, WithoutAnd) {
    EXPECT_EQ(tn_en::number_to_words(0), "zero");
    EXPECT_EQ(tn_en::number_to_words(100), "one hundred");
    EXPECT_EQ(tn_en::number_to_words(123), "one hundred twenty three");
    EXPECT_EQ(tn_en::number_to_words(1001), "one thousand one");
    EXPECT_EQ(tn_en::number_to_words(1'000'000), "one million");
    EXPECT_EQ(tn_en::number_to_words(2'500'000), "two million five hundred thousand");
    EXPECT_EQ(tn_en::number_to_words(-42), "minus forty two");
    EXPECT_EQ(
        tn_en::number_to_words(std::numeric_limits<std::int64_t>::min()),
        "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
        "thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight "
        "hundred eight");
}

TEST(NumberWords, WithAnd) {
    EXPECT_EQ(tn_en::number_to_words_and(0), "zero");
    EXPECT_EQ(tn_en::number_to_words_and(100), "one hundred");
    EXPECT_EQ(tn_en::number_to_words_and(101), "one hundred and one");
    EXPECT_EQ(tn_en::number_to_words_and(123), "one hundred and twenty three");
    EXPECT_EQ(tn_en::number_to_words_and(1123), "one thousand one hundred and twenty three");
    EXPECT_EQ(tn_en::number_to_words_and(1005), "one thousand five");
    EXPECT_EQ(tn_en::number_to_words_and(123'000), "one hundred twenty three thousand");
    EXPECT_EQ(tn_en::number_to_words_and(100'100), "one hundred thousand one hundred");
    EXPECT_EQ(tn_en::number_to_words_and(static_cast<lexaro::u128>(1'000'000'000'000'000'000) * 1000),
              "ten hundred quintillion");
}

TEST(NumberWords, SpelledDigits) {
    EXPECT_EQ(tn_en::spell_digits("0 7-1"), "zero seven one");
    EXPECT_EQ(tn_en::spell_digits("abc"), "");
}

TEST(NumberWords, CardinalRuleRefuses) {
    for (const char *span : {"", " ", "-", ",", "+5", "1.5", "12a", "1 2", "--5", "5-"})
        EXPECT_EQ(tn_en::cardinal::parse(span), std::nullopt) << "'" << span << "'";
}

TEST(NumberWords, CardinalRuleRefusesValuesPastTheWords) {
    // Commas turn off the digit-by-digit reading, so a value this large would reach the word
    // functions, which stop below 2x10^21.
    EXPECT_EQ(tn_en::cardinal::parse("1,999,999,999,999,999,999,999"),
              "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred "
              "ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine million nine "
              "hundred ninety nine thousand nine hundred and ninety nine");
    EXPECT_EQ(tn_en::cardinal::parse("2,000,000,000,000,000,000,000"), std::nullopt);
    EXPECT_EQ(tn_en::cardinal::parse("999,999,999,999,999,999,999,999,999,999,999,999,999,999"),
              std::nullopt);
    // Without commas such digits are read one by one.
    EXPECT_EQ(tn_en::cardinal::parse(std::string(45, '1')).value_or("").size(), 45 * 4 - 1);
}

} // namespace
