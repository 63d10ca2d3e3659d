#include "lexaro/itn/en/Time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SpokenTime, SpokenToClock) {
    struct Case {
        std::string span;
        std::optional<std::string> clock;
    };
    const Case cases[] = {
        {"quarter past five", "05:15"},
        {"half past twelve", "12:30"},
        {"five o'clock", "05:00"},
        {"five oclock pm", "05:00 p.m."},
        {"quarter to five", "04:45"},
        {"quarter to one", "12:45"},
        {"ten to five", std::nullopt}, // a range or a score without a marker
        {"twenty minutes to five", "04:40"},
        {"at ten to five pm", "at 04:50 p.m."},
        {"At ten to five PM", "At 04:50 P.M."},
        {"five pm", "05:00 p.m."},
        {"eight in the morning", "08:00 a.m."},
        {"seven forty five in the evening", "07:45 p.m."},
        {"five thirty pm", "05:30 p.m."},
        {"five thirty PM", "05:30 P.M."},
        {"five thirty Pm", "05:30 p.m."},
        {"five thirty p m", "05:30 p.m."},
        {"five thirty e s t", "05:30 est"},
        {"five thirty E S T", "05:30 EST"},
        {"five thirty GMT", "05:30 GMT"},
        {"five thirty pm est", "05:30 p.m. est"},
        {"one two", "01:02"},
        {"five fifty nine", "05:59"},
        {"five o five", "05:05"},
        {"ten oh five", "10:05"},
        {"twelve thirty pm", "12:30 p.m."},
        {"Five Thirty", "05:30"},
        // Refused: out of range, not an hour word, or a bare number more likely than a time.
        {"five", std::nullopt},
        {"five sixty", std::nullopt},
        {"thirteen thirty", std::nullopt},
        {"five oh fifteen", std::nullopt},
        {"twelve thirty", std::nullopt},
        {"five thirty four five", std::nullopt},
        {"pm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::time::parse(c.span), c.clock) << "'" << c.span << "'";
}

// Hours outside 1 to 24 and minutes outside 1 to 59 are no clock time in any form.
TEST(SpokenTime, RangeChecksInEveryForm) {
    const char *spans[] = {"quarter past thirty",    "half past zero", "twenty five o'clock",
                           "quarter to one hundred", "sixty to five",  "zero to five",
                           "ten to twenty five",     "twenty five pm", "at seventy to five pm"};
    for (const char *span : spans)
        EXPECT_EQ(lexaro::itn::en::time::parse(span), std::nullopt) << "'" << span << "'";
    EXPECT_EQ(lexaro::itn::en::time::parse("quarter past twenty four"), "24:15");
}

TEST(SpokenTime, FormatTime) {
    using lexaro::itn::en::time::format_time;
    EXPECT_EQ(format_time(5, 30, "", ""), "05:30");
    EXPECT_EQ(format_time(12, 45, "p.m.", ""), "12:45 p.m.");
    EXPECT_EQ(format_time(5, 30, "p.m.", "est"), "05:30 p.m. est");
    EXPECT_EQ(format_time(5, 0, "", "GMT"), "05:00 GMT");
}

} // namespace
