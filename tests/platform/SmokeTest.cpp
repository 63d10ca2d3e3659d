#include <gtest/gtest.h>

TEST(Build, LinksAndRuns) { SUCCEED(); }
