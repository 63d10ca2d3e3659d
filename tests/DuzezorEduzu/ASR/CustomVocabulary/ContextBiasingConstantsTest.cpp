#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "tests/support/ScopedEnv.h"

namespace DuzezorEduzu {
namespace {

using test_support::ScopedEnv;
namespace CBC = ContextBiasingConstants;

TEST(ContextBiasingConstantsTest, RescorerTiersHaveExclusiveBounds) {
    const std::pair<int, float> tiers[] = {{0, 0.50f},   {1, 0.50f},   {10, 0.50f}, {11, 0.55f},
                                           {100, 0.55f}, {101, 0.60f}, {-3, 0.50f}};
    for (auto [size, similarity] : tiers) {
        auto config = CBC::rescorerConfig(size);
        EXPECT_FLOAT_EQ(config.minSimilarity, similarity) << size;
        EXPECT_FLOAT_EQ(config.cbw, 4.5f) << size;
    }
}

TEST(ContextBiasingConstantsTest, IntegerReaderIsStrict) {
    const std::pair<std::optional<std::string>, int64_t> cbcIntCases[] = {{std::nullopt, 1},
                                                                          {"3", 3},
                                                                          {"+3", 3},
                                                                          {"-7", -7},
                                                                          {" 3", 1},
                                                                          {"3 ", 1},
                                                                          {"3.0", 1},
                                                                          {"", 1},
                                                                          {"+", 1},
                                                                          {"9223372036854775807", INT64_MAX},
                                                                          {"-9223372036854775808", INT64_MIN},
                                                                          {"9223372036854775808", 1},
                                                                          {"99999999999999999999", 1},
                                                                          {"0x10", 1}};
    for (const auto &[value, expected] : cbcIntCases) {
        ScopedEnv env("VOXTANE_CBW_TAPER_PIVOT", value);
        EXPECT_EQ(CBC::defaultShortTermCbwTaperPivot(), expected) << value.value_or("<unset>");
    }
}

TEST(ContextBiasingConstantsTest, FloatReaderTakesCNumbersWhole) {
    const std::pair<std::optional<std::string>, float> cbcFloatCases[] = {
        {std::nullopt, 2.0f}, {"1.5", 1.5f},  {"1e1", 10.0f},  {"0x1p3", 8.0f}, {"inf", 2.0f}, {"-INF", 2.0f},
        {"1.5x", 2.0f},       {" 1.5", 2.0f}, {"\t1.5", 2.0f}, {"1.5 ", 2.0f},  {"", 2.0f},    {"abc", 2.0f},
        // A negative exponent would boost short terms without bound.
        {"-1", 2.0f},         {"-1e-30", 2.0f}, {"0", 0.0f}};
    for (const auto &[value, expected] : cbcFloatCases) {
        ScopedEnv env("VOXTANE_CBW_TAPER_EXP", value);
        EXPECT_EQ(CBC::defaultShortTermCbwTaperExponent(), expected) << value.value_or("<unset>");
    }
    // NaN and the infinities read as numbers, yet no tuning value means one: they are left unread.
    ScopedEnv env("VOXTANE_SPOTTER_MIN_SIM_MULTI", "nan");
    EXPECT_EQ(CBC::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
}

TEST(ContextBiasingConstantsTest, BooleanReaderIgnoresCaseAndFallsBack) {
    const std::pair<std::optional<std::string>, bool> cbcBoolCases[] = {
        {std::nullopt, true}, {"Off", false},   {"OFF", false}, {"0", false},
        {"no", false},        {"False", false}, {"YES", true},  {"on", true},
        {"2", true},          {"maybe", true},  {"", true}};
    for (const auto &[value, expected] : cbcBoolCases) {
        ScopedEnv env("VOXTANE_SPOTTER_RESCUE", value);
        EXPECT_EQ(CBC::defaultSpotterRescueEnabled(), expected) << value.value_or("<unset>");
    }
}

TEST(ContextBiasingConstantsTest, EnvironmentChangeIsSeenAtNextRead) {
    ScopedEnv env("VOXTANE_SPOTTER_MIN_SIM", "0.25");
    EXPECT_FLOAT_EQ(CBC::defaultSpotterRescueMinSimilarity(), 0.25f);
    ::setenv("VOXTANE_SPOTTER_MIN_SIM", "0.75", 1);
    EXPECT_FLOAT_EQ(CBC::defaultSpotterRescueMinSimilarity(), 0.75f);
    ::unsetenv("VOXTANE_SPOTTER_MIN_SIM");
    EXPECT_FLOAT_EQ(CBC::defaultSpotterRescueMinSimilarity(), 0.0f);
}

} // namespace
} // namespace DuzezorEduzu
