#include "platform/text/UnicodeText.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

namespace UT = UnicodeText;

// The UTF-8 case mappings answer ASCII and Latin-1 without ICU; they must agree with ICU's full mapping.
TEST(UnicodeCaseMappingTest, Latin1ShortcutAgreesWithIcu) {
    for (UChar32 c = 1; c < 0x100; ++c) {
        const icu::UnicodeString one(c);
        const std::string utf8 = UT::toUtf8(one) + "a" + UT::toUtf8(one);
        EXPECT_EQ(UT::lowercased(utf8), UT::toUtf8(UT::lowercased(UT::fromUtf8(utf8)))) << c;
        EXPECT_EQ(UT::uppercased(utf8), UT::toUtf8(UT::uppercased(UT::fromUtf8(utf8)))) << c;
    }
    EXPECT_EQ(UT::uppercased(std::string_view("stra\u00dfe \u00ff")), "STRASSE \u0178");
    EXPECT_EQ(UT::lowercased(std::string_view("\u00c9L \u0130")), "\u00e9l i\u0307");
    EXPECT_EQ(UT::uppercased(std::string_view("caf\u00e9\xC3")),
              UT::toUtf8(UT::uppercased(UT::fromUtf8("caf\u00e9\xC3"))));
}

} // namespace
} // namespace platform::text
