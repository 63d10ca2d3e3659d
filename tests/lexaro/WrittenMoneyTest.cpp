#include "lexaro/nemo.h"
#include "lexaro/tn/en/Money.h"
#include "lexaro/tn/en/Range.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No sign, no amount, an unknown scale or unit, or an amount past 64 bits.
TEST(WrittenMoney, RefusesWhatIsNotMoney) {
    const char *spans[] = {"$",      "",      "5",       "€2bn", "$5/hour", "$1.2.3",
                           "$5 bn",  "$five", "$1,5.5m", "$.5m", "$-5",     "$99999999999999999999",
                           "$5/hr/", "5 USD"};
    for (const char *span : spans)
        EXPECT_EQ(lexaro::tn::en::money::parse(span), std::nullopt) << "'" << span << "'";
}

// An amount of separators alone names no sum; it is not read as "zero" ('Pay £. now').
TEST(WrittenMoney, AmountWithoutDigitsIsNoAmount) {
    const char *spans[] = {"$.", "$,.", "£.", "US$.", "¥.", "$.,", "$ . "};
    for (const char *span : spans)
        EXPECT_EQ(lexaro::tn::en::money::parse(span), std::nullopt) << "'" << span << "'";
    EXPECT_EQ(lexaro::tn::en::money::parse("$.5"), "fifty cents");
    EXPECT_EQ(lexaro::tn::en::money::parse("$0.00"), "zero dollars");
    char *spoken = nemo_tn_normalize_sentence("Pay \xC2\xA3. now");
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(std::string(spoken).find("zero"), std::string::npos) << spoken;
    nemo_free_string(spoken);
}

// A scaled amount takes only digits after the point, as an unscaled one does; in a sentence too. A
// measure's comma groups only the whole part.
TEST(WrittenMoney, SeparatorsAfterThePointAreNoAmount) {
    const char *sentences[] = {"Raised $1.2.3m today.", "It cost $1.2,5m in all", "About €1.2.3k each",
                               "It is 1.234,5 km away."};
    for (const char *sentence : sentences) {
        char *spoken = nemo_tn_normalize_sentence(sentence);
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(std::string(spoken), sentence);
        nemo_free_string(spoken);
    }
}

TEST(WrittenMoney, AmountWords) {
    using lexaro::tn::en::money::amount_words;
    EXPECT_EQ(amount_words(0), "zero");
    EXPECT_EQ(amount_words(105), "one hundred and five");
    EXPECT_EQ(amount_words(1005), "one thousand and five");
    EXPECT_EQ(amount_words(2000), "two thousand");
    EXPECT_EQ(amount_words(1234), "one thousand two hundred and thirty four");
}

// Money ranges need a sign on both sides.
TEST(WrittenMoney, MoneyRanges) {
    EXPECT_EQ(lexaro::tn::en::range::parse("$5-$10"), "five dollars to ten dollars");
    EXPECT_EQ(lexaro::tn::en::range::parse("$5-10"), std::nullopt);
}

} // namespace
