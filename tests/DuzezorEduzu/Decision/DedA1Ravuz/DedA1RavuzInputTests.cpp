#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzInput.h"

#include <gtest/gtest.h>

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"

namespace {

using DuzezorEduzu::DedA1RavuzError;
using DuzezorEduzu::DedA1RavuzInput;

TEST(DedA1RavuzInputTest, TextsBecomeBytesPlusOneCutAtTheLimits) {
    const DedA1RavuzInput fits(std::string(224, 'a'), {"x", "y"});
    EXPECT_FALSE(fits.contextWasTruncated);
    EXPECT_EQ(fits.contextIds.size(), 224u);
    EXPECT_EQ(fits.contextIds.back(), 'a' + 1);

    std::string longer(224, 'a');
    longer += 'b';
    const DedA1RavuzInput cut(longer, {"x", "y"});
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.contextIds, fits.contextIds);

    // Bytes, not characters: "é" is 0xC3 0xA9; NUL is a byte like any other.
    const DedA1RavuzInput bytes(std::string("\xC3\xA9\0z", 4),
                                {std::string(96, 'o'), std::string(97, 'p'), "q"});
    EXPECT_EQ(bytes.contextIds[0], 196);
    EXPECT_EQ(bytes.contextIds[1], 170);
    EXPECT_EQ(bytes.contextIds[2], 1);
    EXPECT_EQ(bytes.contextIds[3], 'z' + 1);
    EXPECT_EQ(bytes.contextIds[4], 0);
    EXPECT_EQ(bytes.truncatedOptionIndices, std::vector<int>{1});
    EXPECT_EQ(bytes.optionIds[95], 'o' + 1);
    EXPECT_EQ(bytes.optionIds[96 + 95], 'p' + 1);
    EXPECT_EQ(bytes.optionIds[2 * 96], 'q' + 1);
    EXPECT_EQ(bytes.optionIds[2 * 96 + 1], 0);

    // Three options: rows and mask places 3 to 31 stay zero.
    EXPECT_EQ(bytes.optionMask.size(), 32u);
    EXPECT_EQ(bytes.optionIds.size(), 32u * 96u);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(bytes.optionMask[static_cast<std::size_t>(k)], k < 3 ? 1 : 0) << k;
        if (k >= 3) {
            for (int j = 0; j < 96; ++j)
                ASSERT_EQ(bytes.optionIds[static_cast<std::size_t>(k * 96 + j)], 0) << k << "," << j;
        }
    }
}

TEST(DedA1RavuzInputTest, ErrorsWinInTheirOrder) {
    const struct {
        const char *name;
        std::string context;
        std::vector<std::string> options;
        DedA1RavuzError expected;
        const char *message;
    } cases[] = {
        {"empty context before a bad count",
         "",
         {"a"},
         DedA1RavuzError::emptyContext(),
         "DED-A1-RAVUZ requires a nonempty context."},
        {"one option",
         "c",
         {"a"},
         DedA1RavuzError::invalidOptionCount(1),
         "DED-A1-RAVUZ requires 2\u201332 options; received 1."},
        {"33 options", "c", std::vector<std::string>(33, "a"), DedA1RavuzError::invalidOptionCount(33),
         "DED-A1-RAVUZ requires 2\u201332 options; received 33."},
        {"count before empty options",
         "c",
         {""},
         DedA1RavuzError::invalidOptionCount(1),
         "DED-A1-RAVUZ requires 2\u201332 options; received 1."},
        {"first empty option",
         "c",
         {"a", "", ""},
         DedA1RavuzError::emptyOption(1),
         "DED-A1-RAVUZ option 1 is empty."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DedA1RavuzInput input(c.context, c.options);
            ADD_FAILURE() << "no error";
        } catch (const DedA1RavuzError &error) {
            EXPECT_TRUE(error == c.expected);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A context of spaces is not empty.
    EXPECT_NO_THROW(DedA1RavuzInput(" ", {"a", "b"}));
    EXPECT_FALSE(DedA1RavuzError::emptyOption(1) == DedA1RavuzError::emptyOption(2));
    EXPECT_FALSE(DedA1RavuzError::invalidModel("x") == DedA1RavuzError::invalidOutput("x"));
}

} // namespace
