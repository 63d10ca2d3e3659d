// The one seed setting every truth road reads: seeds and ranges replay the same recordings on any road,
// and a setting that is not such a list is refused rather than read as some other seeds.
#include "tests/support/ScopedEnv.h"
#include "tests/support/TruthSeeds.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace truth = testsupport::truth;

TEST(SeedSettingTest, SeedsAndRanges) {
    const struct {
        const char *text;
        std::vector<std::uint32_t> seeds;
    } rows[] = {
        {"7", {7}},
        {"7,", {7}},
        {"3,17", {3, 17}},
        {"100-103", {100, 101, 102, 103}},
        {"9,1-2,9", {9, 1, 2, 9}},
        {"5-5", {5}},
        {"4294967295", {4294967295u}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(truth::parseSeeds(row.text), row.seeds) << row.text;
}

TEST(SeedSettingTest, WhatIsNoListIsRefusedNamingTheSetting) {
    for (const char *text : {"", ",", "x", "7x", "-5", "5-", "5-3", "1-2-3", " 7", "4294967296", "3.5"}) {
        try {
            truth::parseSeeds(text);
            ADD_FAILURE() << "'" << text << "' was read as seeds";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("HARKENER_TRUTH_SEEDS"), std::string::npos) << e.what();
        }
    }
}

TEST(SeedSettingTest, TheSuiteSeedsUnlessTheSettingNamesOthers) {
    {
        test_support::ScopedEnv unset("HARKENER_TRUTH_SEEDS", nullptr);
        EXPECT_EQ(truth::seedsToRun({1, 2}), (std::vector<std::uint32_t>{1, 2}));
    }
    {
        test_support::ScopedEnv empty("HARKENER_TRUTH_SEEDS", "");
        EXPECT_EQ(truth::seedsToRun({1, 2}), (std::vector<std::uint32_t>{1, 2}));
    }
    test_support::ScopedEnv set("HARKENER_TRUTH_SEEDS", "40-41");
    EXPECT_EQ(truth::seedsToRun({1, 2}), (std::vector<std::uint32_t>{40, 41}));
}

TEST(SeedSettingTest, TheReplayLineRunsOneSeedOnOneRoad) {
    EXPECT_EQ(truth::replayLine(1038, "test_duzezoreduzu", "TdtTruth.Chunked", "TRUTH_MAX_SECONDS=600"),
              "HARKENER_TRUTH_SEEDS=1038 TRUTH_MAX_SECONDS=600 build/tests/test_duzezoreduzu "
              "--gtest_filter=TdtTruth.Chunked");
    EXPECT_EQ(truth::replayLine(7, "test_harkener_speech", "A.B"),
              "HARKENER_TRUTH_SEEDS=7 build/tests/test_harkener_speech --gtest_filter=A.B");
}

} // namespace
