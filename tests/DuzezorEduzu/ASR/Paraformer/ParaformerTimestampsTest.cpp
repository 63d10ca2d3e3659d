#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"

#include "platform/sys/NumberCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <string>
#include <vector>

namespace paraformer_timestamps_test {

using DuzezorEduzu::ParaformerManager;
using DuzezorEduzu::TimestampedSegment;

// Weights whose second pass fires at step 50 (1.00 s) and at the tail: one timed token at t = 1 s.
std::vector<float> timestampsOneTokenAtOneSecond() {
    std::vector<float> alphas(16, 0.0f);
    alphas.push_back(0.4f);
    return alphas;
}

// Two seconds of silence with loud 10 ms hops at the given envelope frames.
std::vector<float> timestampsLoudHops(const std::vector<int> &hops) {
    std::vector<float> audio(32000, 0.0f);
    for (const int hop : hops)
        std::fill(audio.begin() + hop * 160, audio.begin() + (hop + 1) * 160, 0.5f);
    return audio;
}

TEST(ParaformerTimestampHelpers, PureFunctions) {
    std::vector<float> tripled(12, 0.5f);
    tripled.push_back(0.45f);
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices(tripled, 0.9999f),
              (std::vector<int>{1, 3, 5, 7, 9, 11}));
    // A weight above two units still fires once.
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({2.5f, 0.0f, 0.0f}, 0.9999f),
              (std::vector<int>{0, 1}));

    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    const auto envelope = ParaformerManager::energyEnvelope(std::vector<float>(330, 0.5f), 16000, 0.01);
    EXPECT_EQ(envelope, (std::vector<float>{0.5f, 0.5f})); // the last 10 samples are dropped

    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0, 0}, 3), (std::vector<float>{1.5f, 1, 1, 0}));
    EXPECT_EQ(ParaformerManager::smooth({0, 3}, 3), (std::vector<float>{0, 3}));
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0}, 1), (std::vector<float>{0, 3, 0}));

    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.5f), 2.0f);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 1.0f), 4.0f);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.1f), 1.0f);
}

// A caller's number past the integers is clamped (or compared) before it is cut to one, and one that
// is not a number is refused by name.
TEST(ParaformerTimestampHelpers, NumbersPastTheIntegersAndNaN) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float q;
        float expected;
    } quantiles[] = {{inf, 4}, {1e30f, 4}, {2.0f, 4}, {-inf, 1}, {-1e30f, 1}};
    for (const auto &row : quantiles)
        EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, row.q), row.expected) << row.q;

    const std::vector<float> audio(100, 0.5f);
    const struct {
        double sampleRate;
        double hopSec;
        std::size_t values;
    } hops[] = {{inf, 1, 0},  {1e30, 1, 0},   {1e19, 1, 0}, {100, 1, 0},
                {99.5, 1, 1}, {-inf, 1, 100}, {-5, 1, 100}, {1, 1, 100}};
    for (const auto &row : hops)
        EXPECT_EQ(ParaformerManager::energyEnvelope(audio, row.sampleRate, row.hopSec).size(), row.values)
            << row.sampleRate << " x " << row.hopSec;

    for (const auto &refusal :
         std::vector<std::function<void()>>{[&] {
                                                ParaformerManager::percentile({4, 1}, nan);
                                            },
                                            [&] { ParaformerManager::energyEnvelope(audio, nan, 0.01); },
                                            [&] { ParaformerManager::energyEnvelope(audio, 0, inf); }}) {
        try {
            refusal();
            ADD_FAILURE() << "a NaN was taken";
        } catch (const platform::sys::NumberError &error) {
            EXPECT_NE(std::string(error.what()).find("is nan; it must be a number"), std::string::npos)
                << error.what();
        }
    }
}

TEST(ParaformerTimestamps, RescaledFiresGiveTheSpans) {
    // Fires at steps 4, 8 and 12 after rescaling: 0.08 and 0.16 s; a gap of 0.08 makes the tail span 0.16,
    // raised to 0.4 for the last token. Silence: nothing to snap to.
    const auto segments =
        ParaformerManager::placeTokens({"a", "b"}, {0.5f, 0.5f, 0.5f, 0.5f}, std::vector<float>(16000, 0.0f));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (TimestampedSegment{0.0, 0.1, "a"})); // a span of 0.08 still lasts 0.1
    EXPECT_DOUBLE_EQ(segments[1].startTime, 0.1);
    EXPECT_DOUBLE_EQ(segments[1].endTime, 0.5);
}

// Realistic utterances of 6 to 30 s whose weights must be rescaled: every token gets its time. A float
// sum over a thousand weights fell short of N + 1 and the last fire was lost, so the timed result had
// one word fewer than the transcript in about one utterance in ten.
TEST(ParaformerTimestamps, EveryTokenOfALongUtteranceIsTimed) {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int utterance = 0; utterance < 400; ++utterance) {
        const double seconds = 6 + 24 * uniform();
        const auto frames = static_cast<std::size_t>(seconds / 0.06);
        const auto tokenCount = static_cast<std::size_t>(seconds * (2 + 2 * uniform()));
        std::vector<float> alphas(frames);
        for (float &alpha : alphas)
            alpha = static_cast<float>(uniform() * 0.7);
        const std::vector<std::string> tokens(tokenCount, "w");
        const auto segments = ParaformerManager::placeTokens(
            tokens, alphas, std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f));
        ASSERT_EQ(segments.size(), tokenCount) << "utterance " << utterance << ", " << seconds << " s";
        for (std::size_t i = 1; i < segments.size(); ++i)
            ASSERT_GE(segments[i].startTime, segments[i - 1].startTime) << "utterance " << utterance;
    }
}

TEST(ParaformerTimestamps, NothingToTime) {
    EXPECT_TRUE(ParaformerManager::placeTokens({"a"}, {0, 0, 0}, std::vector<float>(16000, 0.1f)).empty());
    EXPECT_TRUE(ParaformerManager::placeTokens({}, {1, 1}, std::vector<float>(16000, 0.1f)).empty());
}

TEST(ParaformerTimestamps, ShortAudioIsNotSnapped) {
    const auto segments =
        ParaformerManager::placeTokens({"a", "b"}, {0.5f, 0.5f, 0.5f, 0.5f}, std::vector<float>(160, 0.5f));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (TimestampedSegment{0.0, 0.01, "a"}));
    EXPECT_EQ(segments[1], (TimestampedSegment{0.01, 0.01, "b"}));
}

TEST(ParaformerTimestamps, SnappingToVoicedRuns) {
    struct SnapCase {
        std::string what;
        std::vector<int> loudHops;
        double start;
        double end;
    };
    // One loud hop is three frames above the threshold once smoothed; at the very start only two.
    const std::vector<SnapCase> cases = {
        {"run of three kept", {50}, 49 * 0.01, 51 * 0.01},
        {"run of two dropped", {0}, 0.0, static_cast<double>(0.6f)},
        {"equally close runs: the earlier", {90, 110}, 89 * 0.01, 91 * 0.01},
        {"the closer run", {60, 102}, 101 * 0.01, 103 * 0.01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto segments = ParaformerManager::placeTokens({"a"}, timestampsOneTokenAtOneSecond(),
                                                             timestampsLoudHops(c.loudHops));
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_DOUBLE_EQ(segments[0].startTime, c.start);
        EXPECT_DOUBLE_EQ(segments[0].endTime, c.end);
    }
}

TEST(ParaformerTimestamps, ContinuedPiecesAreJoined) {
    const std::string wordStart = "\xE2\x96\x81";
    const auto segments =
        ParaformerManager::placeTokens({wordStart + "a@@", wordStart + "b@@", "c", wordStart, "d@@"},
                                       std::vector<float>(6, 0.34f), std::vector<float>(32000, 0.0f));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "abc");
    EXPECT_EQ(segments[0].startTime, 0.0);
    EXPECT_EQ(segments[1].text, "d");                      // a trailing marker is dropped
    EXPECT_LT(segments[0].endTime, segments[1].startTime); // the lone "▁" took time but gave no segment
}

} // namespace paraformer_timestamps_test
