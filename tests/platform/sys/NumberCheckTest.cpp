#include "platform/sys/NumberCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::sys::NumberCheck;
using platform::sys::NumberError;

namespace {

struct FamilyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

NumberCheck familyCheck() {
    return NumberCheck("TestConfig", [](const std::string &message) { throw FamilyError(message); });
}

// The refusal text of `call`, or "accepted".
template <class Call> std::string refusal(Call call) {
    try {
        call();
        return "accepted";
    } catch (const FamilyError &error) {
        return error.what();
    }
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(NumberCheck, HostileFloatingPointValuesAreRefusedNamingTheValueAndTheSource) {
    const NumberCheck check = familyCheck();
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *expected;
    };
    const Case cases[] = {
        {"nan positive", [&] { check.positive(notANumber, "rate"); },
         "TestConfig: rate is nan; it must be a finite number above 0"},
        {"inf positive", [&] { check.positive(infinity, "rate"); },
         "TestConfig: rate is inf; it must be a finite number above 0"},
        {"zero positive", [&] { check.positive(0.0, "rate"); },
         "TestConfig: rate is 0; it must be a finite number above 0"},
        {"-inf finite", [&] { check.finite(-infinity, "gain"); },
         "TestConfig: gain is -inf; it must be a finite number"},
        {"negative", [&] { check.nonNegative(-0.5, "gap"); },
         "TestConfig: gap is -0.5; it must be a finite number of at least 0"},
        {"nan range", [&] { check.inRange(notANumber, 0.0, 1.0, "p"); },
         "TestConfig: p is nan; it must be from 0 to 1"},
        {"above range", [&] { check.inRange(1e300, 0.0, 1.0, "p"); },
         "TestConfig: p is 1e+300; it must be from 0 to 1"},
        {"float nan", [&] { check.positive(std::nanf(""), "speed"); },
         "TestConfig: speed is nan; it must be a finite number above 0"},
        {"inf atLeast", [&] { check.atLeast(infinity, 1.0, "x"); },
         "TestConfig: x is inf; it must be a finite number of at least 1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.call), c.expected) << c.what;
    EXPECT_EQ(check.positive(0.25, "rate"), 0.25);
    EXPECT_EQ(check.inRange(1.0, 0.0, 1.0, "p"), 1.0);
}

TEST(NumberCheck, IntegersWholeNumbersAndProducts) {
    const NumberCheck check = familyCheck();
    EXPECT_EQ(refusal([&] { check.positive(0, "chunkSize"); }),
              "TestConfig: chunkSize is 0; it must be positive");
    EXPECT_EQ(refusal([&] { check.atLeast(-1, 0, "fifoLen"); }),
              "TestConfig: fifoLen is -1; it must be at least 0");
    EXPECT_EQ(refusal([&] { check.inRange(std::numeric_limits<int>::max(), 0, 64, "radius"); }),
              "TestConfig: radius is 2147483647; it must be from 0 to 64");
    EXPECT_EQ(refusal([&] { check.wholeNumber(1.5, "shape"); }),
              "TestConfig: shape is 1.5; it must be a whole number");
    EXPECT_EQ(refusal([&] { check.wholeNumber(notANumber, "shape"); }),
              "TestConfig: shape is nan; it must be a whole number");
    EXPECT_EQ(refusal([&] { check.wholeNumber(1e300, "shape"); }),
              "TestConfig: shape is 1e+300; it must be a whole number from -9223372036854775808 to "
              "9223372036854775807");
    EXPECT_EQ(refusal([&] { check.wholeNumber(-1, "offset", 0); }),
              "TestConfig: offset is -1; it must be a whole number from 0 to 9223372036854775807");
    EXPECT_EQ(check.wholeNumber(9007199254740992.0, "offset"), 9007199254740992LL);

    EXPECT_EQ(check.product({3, 4, 5}, "elements"), 60u);
    EXPECT_EQ(check.product({0, std::int64_t(1) << 62}, "elements"), 0u);
    EXPECT_EQ(refusal([&] {
                  check.product({std::int64_t(1) << 40, std::int64_t(1) << 40}, "elements");
              }),
              "TestConfig: elements is 1099511627776 x 1099511627776; it must be a product of at most "
              "18446744073709551615");
    EXPECT_EQ(refusal([&] {
                  check.product({2, -3}, "elements");
              }),
              "TestConfig: elements is 2 x -3; it must be made of sizes of at least 0");
    EXPECT_EQ(refusal([&] {
                  check.product({1000, 1000}, "bytes", 999999);
              }),
              "TestConfig: bytes is 1000 x 1000; it must be a product of at most 999999");
}

TEST(NumberCheck, SecondsBecomeDurationsAndSampleCountsWithoutOverflow) {
    const NumberCheck check = familyCheck();
    EXPECT_EQ(check.duration(1.5, "stallWindow"), std::chrono::milliseconds(1500));
    EXPECT_EQ(refusal([&] { check.duration(1e10, "stallWindow"); }),
              "TestConfig: stallWindow is 1e+10; it must be at most 9.2e+09 seconds");
    EXPECT_EQ(refusal([&] { check.duration(infinity, "stallWindow"); }),
              "TestConfig: stallWindow is inf; it must be a finite number of seconds of at least 0");
    EXPECT_EQ(check.durationOrForever(infinity, "stallWindow"), std::chrono::nanoseconds::max());
    EXPECT_EQ(check.durationOrForever(1e300, "stallWindow"), std::chrono::nanoseconds::max());
    EXPECT_EQ(refusal([&] { check.durationOrForever(notANumber, "stallWindow"); }),
              "TestConfig: stallWindow is nan; it must be a number of seconds of at least 0");

    EXPECT_EQ(check.sampleCount(0.5, 16000, "silence"), 8000);
    EXPECT_EQ(refusal([&] { check.sampleCount(infinity, 16000, "silence"); }),
              "TestConfig: silence is inf; it must be a finite number of seconds of at least 0");
    EXPECT_EQ(refusal([&] { check.sampleCount(1e300, 16000, "silence"); }),
              "TestConfig: silence is 1e+300; it must be at most 134217.7279375 seconds");
    EXPECT_EQ(refusal([&] { check.sampleCount(1, 0, "silence"); }),
              "TestConfig: sample rate for silence is 0; it must be a finite number above 0");
    // The 64-bit limit reads as 2^63 in double precision, one past the largest count: 2^63 is refused
    // rather than cast (undefined), the largest double below it is kept.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(refusal([&] { check.sampleCount(0x1p63, 1, "overlap", most); }),
              "TestConfig: overlap is 9223372036854775808; it must be below 9223372036854775808 seconds");
    EXPECT_EQ(check.sampleCount(0x1.fffffffffffffp62, 1, "overlap", most), std::int64_t{0x7ffffffffffffc00});
}

TEST(NumberCheck, WithoutAFamilyErrorARefusalIsANumberError) {
    const NumberCheck check("settings.json");
    try {
        check.positive(-2.0, "speed");
        FAIL() << "accepted";
    } catch (const NumberError &error) {
        EXPECT_STREQ(error.what(), "settings.json: speed is -2; it must be a finite number above 0");
    }
    // A family error that returns instead of throwing still refuses.
    const NumberCheck lax("lax", [](const std::string &) {});
    EXPECT_THROW(lax.positive(0, "n"), NumberError);
}
