#include "HarkenerCore/HarkenerEngine.h"

#include <gtest/gtest.h>

namespace HarkenerCore {

TEST(LivePauseTest, ChoosesTheLongestLatePauseOrWaits) {
    using Ranges = std::optional<std::vector<SampleRange>>;
    struct Row {
        const char *name;
        Ranges ranges;
        int64_t window, input;
        std::optional<int64_t> cut;
    };
    const std::vector<Row> rows = {
        {"5 s of speech without pauses", Ranges{{{0, 80000}}}, 80000, 80000, std::nullopt},
        {"20 s of unbroken speech", Ranges{{{0, 232000}}}, 232000, 320000, 232000},
        {"the longer silence wins", Ranges{{{0, 92000}, {100000, 156800}, {163200, 232000}}}, 232000, 240000,
         96000},
        {"equal silences: the later", Ranges{{{0, 92000}, {100000, 152000}, {160000, 232000}}}, 232000,
         240000, 156000},
        {"midpoint before 3 s", Ranges{{{0, 40000}, {46000, 200000}}}, 200000, 200000, std::nullopt},
        {"midpoint within the last 0.2 s", Ranges{{{0, 226000}}}, 232000, 232000, 232000},
        {"midpoint just early enough", Ranges{{{0, 225600}}}, 232000, 232000, 228800},
        {"no speech in 14.5 s", Ranges{std::vector<SampleRange>{}}, 232000, 232000, 232000},
        {"no speech in 10 s", Ranges{std::vector<SampleRange>{}}, 160000, 160000, std::nullopt},
        {"no detector, 10 s", std::nullopt, 160000, 160000, std::nullopt},
        {"no detector, 20 s", std::nullopt, 232000, 320000, 232000},
        {"a leading silence qualifies", Ranges{{{100000, 232000}}}, 232000, 232000, 50000},
        {"a pause under 0.3 s does not", Ranges{{{0, 100000}, {104799, 200000}}}, 200000, 200000,
         std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(HarkenerEngine::livePauseIn(row.ranges, row.window, row.input), row.cut) << row.name;
}

} // namespace HarkenerCore
