#include "lexaro/tn/en/Address.h"
#include "lexaro/tn/en/Serial.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct SerialCase {
    std::string span;
    std::optional<std::string> expected;
};

TEST(WrittenSerial, SegmentsDigitRunsAndRates) {
    const SerialCase cases[] = {
        {"12345", "one two three four five"},
        {"1234", "one thousand two hundred thirty four"},
        {"X-007", "X-zero zero seven"},
        {"AB-12", "AB-twelve"},
        {"X5", "X five"},
        {"COVID19", "COVID nineteen"},
        {"A100", "A one hundred"},
        {"A123", "A one two three"},
        {"ABC3", "ABC three"},
        {"A1", std::nullopt},
        {"ABC0", std::nullopt},
        {"ABC", std::nullopt},
        {"AB 12", std::nullopt},
        {"AB_12", std::nullopt},
        {"#5", "hash five"},
        {"5%", "five percent"},
        {"\u20AC20", "euro twenty"},
        {"A--1", "A--one"},
        {"60/s", "sixty per S"},
        {"24/h", "twenty four per H"},
        {"24/hr", "twenty four/hr"},
        {"99999999999999999999/s", std::nullopt},
        {"/5s", "/five s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::serial::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(WrittenAddress, HouseNumberStreetAndTail) {
    const SerialCase cases[] = {
        {"123 Main St", "one twenty three Main Street"},
        {"1905 Elm Rd", "nineteen zero five Elm Road"},
        {"42 W 5th Ave, Springfield, IL 62701",
         "forty two West fifth Avenue, Springfield, Illinois six two seven zero one"},
        {"7 NH Pkwy, Concord, NH", "seven NH Parkway, Concord, New Hampshire"},
        {"10 n Main St", std::nullopt},
        {"10 Main St, Fresno, ca", "ten Main Street, Fresno, ca"},
        {"10 Main St, Chicago, IL 62701-1234", "ten Main Street, Chicago, Illinois 62701-1234"},
        {"123 Main", std::nullopt},
        {"123 Main St NW", std::nullopt},
        {"123, Main St", std::nullopt},
        {"123 Main St.", std::nullopt},
        {"A12 Main St", std::nullopt},
        {"5000000000 Main St", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::address::parse(c.span), c.expected) << "'" << c.span << "'";
}

} // namespace
