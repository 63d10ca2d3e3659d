#include "platform/text/UnicodeText.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(UnicodeNormalFormsTest, CompatibilityDecompositionAndDiacriticFolding) {
    namespace UT = UnicodeText;
    struct NormalFormRow {
        const char *text;
        const char *compatibility;
        const char *folded;
    };
    const NormalFormRow rows[] = {
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "AB", "\xEF\xBC\xA1\xEF\xBC\xA2"}, // full-width letters
        {"caf\u00e9", "caf\u00e9", "cafe"},
        {"cafe\u0301", "caf\u00e9", "cafe"},
        {"\uFB01", "fi", "\uFB01"}, // ligature: compatibility only
        {"\u00c5ngstr\u00f6m", "\u00c5ngstr\u00f6m", "Angstrom"},
        {"", "", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(UT::toUtf8(UT::compatibilityComposed(UT::fromUtf8(row.text))), row.compatibility)
            << row.text;
        EXPECT_EQ(UT::toUtf8(UT::diacriticFolded(UT::fromUtf8(row.text))), row.folded) << row.text;
    }
    // Precomposed and combining spellings decompose alike.
    EXPECT_EQ(UT::canonicalDecomposed(UT::fromUtf8("caf\u00e9")),
              UT::canonicalDecomposed(UT::fromUtf8("cafe\u0301")));
}

} // namespace
} // namespace platform::text
