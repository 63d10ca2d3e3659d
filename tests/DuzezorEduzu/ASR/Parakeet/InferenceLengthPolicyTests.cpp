#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace DuzezorEduzu;
using P = InferenceLengthPolicy;

TEST(InferenceLengthPolicyTest, DescriptionNamesOptionsInOrder) {
    EXPECT_EQ(P().description(), "actual");
    EXPECT_EQ(P(P::trimmedTail | P::encoderFull).description(), "encoderFull+trimmedTail");
    EXPECT_EQ(P(7).description(), "encoderFull+preprocessorFull+trimmedTail");
    EXPECT_EQ(P(P::preprocessorFull).description(), "preprocessorFull");
}

TEST(InferenceLengthPolicyTest, RecoveryPoliciesNeverCombineBothFullOptions) {
    std::vector<int> raw;
    for (const P &p : emptyDecodeRecoveryPolicies())
        raw.push_back(p.rawValue);
    EXPECT_EQ(raw, (std::vector<int>{1, 2, 4, 5, 6}));
}

TEST(InferenceLengthPolicyTest, FrameAlignment) {
    struct Case {
        size_t n;
        bool allow;
        int expected;
    };
    const Case cases[] = {{1281, true, 2560},     {1280, true, 1280},     {1, true, 1280},
                          {239360, true, 239360}, {239359, true, 239360}, {239361, true, 239361},
                          {240000, true, 240000}, {1281, false, 1281},    {0, true, 0}};
    for (const Case &c : cases) {
        std::vector<float> samples(c.n, 0.5f);
        auto aligned = frameAlignedAudio(samples, c.allow);
        EXPECT_EQ(aligned.frameAlignedLength, c.expected) << c.n;
        EXPECT_EQ(aligned.samples.size(), static_cast<size_t>(c.expected)) << c.n;
        if (c.expected > static_cast<int>(c.n)) {
            EXPECT_EQ(aligned.samples[c.n - 1], 0.5f);
            EXPECT_EQ(aligned.samples.back(), 0.0f);
        }
    }
}

TEST(InferenceLengthPolicyTest, TrimmedTailKeepsWholeFramesAndTwoSeconds) {
    EXPECT_EQ(trimmedTailLength(40000), 35840);
    EXPECT_EQ(trimmedTailLength(33000), 32000);
    EXPECT_EQ(trimmedTailLength(32000), 32000);
    EXPECT_EQ(trimmedTailLength(240000), 236800);
}

TEST(InferenceLengthPolicyTest, RecoveryOnlyForTwoSecondsOfSound) {
    std::vector<float> loud(240000, 0.5f);
    EXPECT_TRUE(shouldRecoverEmptyDecode(loud, 32000));
    EXPECT_FALSE(shouldRecoverEmptyDecode(loud, 31999));
    EXPECT_FALSE(shouldRecoverEmptyDecode(std::vector<float>(30400, 0.5f), 240000));
    EXPECT_FALSE(shouldRecoverEmptyDecode(std::vector<float>(240000, 0.0f), 240000));
    // The threshold is the single-precision 0.003: a constant level of exactly that counts as sound.
    EXPECT_TRUE(shouldRecoverEmptyDecode(std::vector<float>(32000, 0.003f), 32000));
    EXPECT_FALSE(shouldRecoverEmptyDecode(std::vector<float>(32000, 0.00299f), 32000));
    // Only the valid part is measured: loud padding past it does not count.
    std::vector<float> quietThenLoud(64000, 0.0f);
    std::fill(quietThenLoud.begin() + 40000, quietThenLoud.end(), 0.9f);
    EXPECT_FALSE(shouldRecoverEmptyDecode(quietThenLoud, 40000));
    std::vector<float> bad(32000, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(shouldRecoverEmptyDecode(bad, 32000));
}

TEST(InferenceLengthPolicyTest, CredibleRetryNeedsTwoConfidentTokens) {
    EXPECT_FALSE(recoveryIsCredible({5}, {0.99f}));
    EXPECT_FALSE(recoveryIsCredible({5, 6}, {}));
    EXPECT_FALSE(recoveryIsCredible({5, 6}, {0.69f, 0.69f}));
    EXPECT_TRUE(recoveryIsCredible({5, 6}, {0.7f, 0.7f}));
    EXPECT_TRUE(recoveryIsCredible({5, 6, 7}, {0.5f, 0.9f, 0.8f}));
}
