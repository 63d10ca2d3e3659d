#include "DuzezorEduzu/Diarizer/Offline/Core/WindowFrameRows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using DuzezorEduzu::WindowFrameRows;

namespace {

std::vector<float> windowRowsOf(std::span<const float> row) {
    return {row.begin(), row.end()};
}

} // namespace

TEST(WindowFrameRowsTest, WindowsFollowOneAnotherAndRowsReadBackWhereTheyWereWritten) {
    WindowFrameRows rows(3, 2);
    rows.reserve(4);
    auto first = rows.appendWindow();
    ASSERT_EQ(first.size(), 6u);
    first[2] = 1.5f;                     // frame 1, value 0
    rows.appendWindow({{7, 8, 9}, {5}}); // a long row is cut, a short one and a missing one read as zeros
    rows.row(1, 2)[1] = 4.0f;
    rows.window(0)[5] = 2.5f; // frame 2, value 1, written through the whole window

    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(windowRowsOf(rows.row(0, 1)), (std::vector<float>{1.5f, 0}));
    EXPECT_EQ(windowRowsOf(rows.row(0, 2)), (std::vector<float>{0, 2.5f}));
    EXPECT_EQ(windowRowsOf(rows.row(1, 0)), (std::vector<float>{7, 8}));
    EXPECT_EQ(windowRowsOf(rows.row(1, 1)), (std::vector<float>{5, 0}));
    EXPECT_EQ(windowRowsOf(rows.window(1)), (std::vector<float>{7, 8, 5, 0, 0, 4}));
    const auto copy = rows.windowCopy(1);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(windowRowsOf(copy.window(0)), windowRowsOf(rows.window(1)));
    // A lone window takes its width from its first row.
    const auto lone = WindowFrameRows::singleWindow({{1, 2, 3}, {4}, {5, 6, 7, 8}});
    EXPECT_EQ(lone.framesPerWindow(), 3u);
    EXPECT_EQ(windowRowsOf(lone.window(0)), (std::vector<float>{1, 2, 3, 4, 0, 0, 5, 6, 7}));

    for (auto [window, frame] : {std::pair<std::size_t, std::size_t>{2, 0}, {0, 3}})
        EXPECT_THROW(rows.row(window, frame), std::out_of_range) << window << "/" << frame;
    EXPECT_THROW(rows.window(2), std::out_of_range);
}

TEST(WindowFrameRowsTest, AnEmptyLayoutCountsWindowsWithoutValues) {
    WindowFrameRows rows;
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(rows.appendWindow().empty());
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.window(0).empty());
    EXPECT_TRUE(WindowFrameRows::singleWindow({}).window(0).empty());
    EXPECT_THROW(rows.row(0, 0), std::out_of_range);
}
