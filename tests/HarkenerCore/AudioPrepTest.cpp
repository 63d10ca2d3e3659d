#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/Segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace HarkenerCore {

namespace {

// 100 frames of 320 samples at `level`, the last frame starting with `peak`: the loud level (index 95
// of the sorted RMS values) is `level` and the peak is `peak`.
std::vector<float> levelFixture(float level, float peak) {
    std::vector<float> samples(100 * 320, level);
    samples[99 * 320] = peak;
    return samples;
}

// Sample i holds i, so every piece shows which samples of the input it took.
std::vector<float> indexRamp(int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
}

std::vector<float> rampSpans(const std::vector<SampleRange> &ranges) {
    std::vector<float> samples;
    for (const SampleRange &range : ranges)
        for (int64_t i = range.lower; i < range.upper; ++i)
            samples.push_back(static_cast<float>(i));
    return samples;
}

std::vector<std::vector<float>> cutAtEngineSettings(std::span<const float> samples,
                                                    const std::vector<SampleRange> &speech) {
    return AudioPrep::pieces(samples, speech, 16000, 14.5, 3, 0.6);
}

} // namespace

TEST(AudioPrepTest, LevelVolumeGains) {
    struct Row {
        const char *name;
        float level, peak, gain;
    };
    const Row rows[] = {
        {"quiet speech is raised to a loud level of 0.1", 0.02f, 0.05f, 5.0f},
        {"the peak limits the gain to 0.98 / peak", 0.005f, 0.5f, 1.96f},
        {"a loud recording is turned down", 0.5f, 0.6f, 0.2f},
    };
    for (const Row &row : rows) {
        const std::vector<float> input = levelFixture(row.level, row.peak);
        const std::vector<float> output = AudioPrep::levelVolume(input, 16000);
        ASSERT_EQ(output.size(), input.size()) << row.name;
        for (std::size_t i = 0; i < input.size(); i += 997)
            EXPECT_NEAR(output[i] / input[i], row.gain, 1e-5) << row.name;
        EXPECT_NEAR(output[99 * 320], row.peak * row.gain, 1e-6) << row.name;
    }
}

TEST(AudioPrepTest, LevelVolumeHandsBackTheSameBufferWhenNoGainApplies) {
    const std::vector<std::vector<float>> inputs = {
        std::vector<float>(48000, 0.0f), // digital silence
        levelFixture(0.098f, 0.1f),      // gain 1.02 is within 0.05 of 1
        std::vector<float>(319, 0.001f), // shorter than one frame
    };
    for (const std::vector<float> &input : inputs) {
        std::vector<float> owned = input;
        const float *buffer = owned.data();
        const std::vector<float> output = AudioPrep::levelVolume(std::move(owned), 16000);
        EXPECT_EQ(output.data(), buffer);
        EXPECT_EQ(output, input);
    }
}

TEST(AudioPrepTest, LevelVolumeLeavesNonFiniteAudioAloneInsteadOfMisSorting) {
    std::vector<float> input = levelFixture(0.02f, 0.05f);
    for (std::size_t i = 0; i < input.size(); i += 640)
        input[i] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> output = AudioPrep::levelVolume(input, 16000);
    EXPECT_EQ(output.size(), input.size());
    EXPECT_EQ(output[1], input[1]);
}

TEST(AudioPrepTest, LevelVolumeLeavesAudioWithAnInfiniteSampleAlone) {
    // One infinite sample once made the gain 0 and turned every other sample into 0.
    for (const float infinite :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        std::vector<float> input = levelFixture(0.02f, 0.05f);
        input[5000] = infinite;
        const std::vector<float> output = AudioPrep::levelVolume(input, 16000);
        ASSERT_EQ(output.size(), input.size());
        EXPECT_EQ(output[1], input[1]);
        EXPECT_EQ(output[5000], infinite);
    }
}

TEST(AudioPrepTest, CuttingRefusesLengthsThatCannotMoveOn) {
    // 30 s of speech with a pause mark at the very start of every candidate window, and plain noise for
    // the detector-free cut: a minimum of 0 once cut at the piece's own start for ever.
    const std::vector<float> samples = indexRamp(16000 * 30);
    const std::vector<SampleRange> speech = {{0, 16000}, {17000, 16000 * 30}};
    struct Row {
        double maxSeconds, minSeconds;
        const char *named;
    };
    const Row rows[] = {
        {14.5, 0, "minSeconds 0,"},
        {14.5, -1, "minSeconds -1,"},
        {14.5, std::nan(""), "minSeconds nan,"},
        {2, 3, "maxSeconds 2,"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.named);
        for (int detector = 0; detector < 2; ++detector) {
            try {
                if (detector)
                    AudioPrep::pieceRanges(samples, speech, 16000, row.maxSeconds, row.minSeconds, 0.6);
                else
                    Segmenter::pieces(samples, 16000, row.maxSeconds, row.minSeconds);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_NE(std::string(e.what()).find(row.named), std::string::npos) << e.what();
            }
        }
    }
}

TEST(AudioPrepTest, PiecesKeepSpeechAndShortenLongPauses) {
    const std::vector<float> samples = indexRamp(200000);
    struct Row {
        const char *name;
        std::vector<SampleRange> speech;
        std::vector<SampleRange> kept;
    };
    const std::vector<Row> rows = {
        {"1 s apart: 4800 + 4800 gap samples",
         {{16000, 48000}, {64000, 96000}},
         {{16000, 52800}, {59200, 96000}}},
        {"0.5 s apart: the whole gap", {{16000, 48000}, {56000, 88000}}, {{16000, 88000}}},
        {"exactly 0.6 s apart: the whole gap", {{16000, 48000}, {57600, 89600}}, {{16000, 89600}}},
        {"one 10 s range", {{20000, 180000}}, {{20000, 180000}}},
        {"overlapping ranges add each sample once", {{16000, 48000}, {40000, 60000}}, {{16000, 60000}}},
    };
    for (const Row &row : rows) {
        const auto pieces = cutAtEngineSettings(samples, row.speech);
        ASSERT_EQ(pieces.size(), 1u) << row.name;
        EXPECT_EQ(pieces[0], rampSpans(row.kept)) << row.name;
    }
    EXPECT_TRUE(cutAtEngineSettings(samples, {}).empty());
}

TEST(AudioPrepTest, PiecesCutAtTheHeaviestLatestPauseAndJoinBackToTheShortenedSignal) {
    // The shortened signal is 30 s with pause marks at 5 s (a 0.4 s pause, kept whole), 9 s and 13 s
    // (1.2 s pauses, shortened to 0.6 s).
    const std::vector<SampleRange> speech = {{0, 76800}, {83200, 139200}, {158400, 212800}, {232000, 499200}};
    const std::vector<float> samples = indexRamp(499200);
    const auto pieces = cutAtEngineSettings(samples, speech);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 208000u);
    std::vector<float> joined;
    for (const auto &piece : pieces) {
        EXPECT_LE(piece.size(), 232000u);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, rampSpans({{0, 144000}, {153600, 217600}, {227200, 499200}}));
    EXPECT_EQ(joined.size(), 480000u);
}

TEST(AudioPrepTest, SegmenterCutsAtTheMiddleOfTheLongestQuietRun) {
    EXPECT_EQ(Segmenter::pieces(std::vector<float>(232000, 0.5f), 16000, 14.5, 3),
              (std::vector<SampleRange>{{0, 232000}}));

    // All zeros: every frame of the 575-frame window is quiet, so the cut is at its middle frame.
    const auto zeros = Segmenter::pieces(std::vector<float>(300000, 0.0f), 16000, 14.5, 3);
    ASSERT_EQ(zeros.size(), 2u);
    EXPECT_EQ(zeros[0], (SampleRange{0, 139840}));
    EXPECT_EQ(zeros[1], (SampleRange{139840, 300000}));

    // One sample more than 14.5 s of noise with one silent stretch: the cut lies in it.
    std::vector<float> noisy(232001);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<float>(i * 7919 % 13) / 13.0f - 0.5f;
    std::fill(noisy.begin() + 100000, noisy.begin() + 120000, 0.0f);
    const auto cut = Segmenter::pieces(noisy, 16000, 14.5, 3);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_GE(cut[0].upper, 100000);
    EXPECT_LT(cut[0].upper, 120000);
    EXPECT_EQ(cut[1].upper, 232001);
}

TEST(AudioPrepTest, SegmenterRangesCoverLongAudioWithinTheLimits) {
    std::vector<float> samples(16000 * 100);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(static_cast<float>(i) * 0.05f) * (i / 16000 % 7 == 0 ? 0.0f : 0.3f);
    const auto ranges = Segmenter::pieces(samples, 16000, 14.5, 3);
    ASSERT_GT(ranges.size(), 1u);
    int64_t at = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].lower, at);
        EXPECT_LE(ranges[i].count(), 232000);
        if (i + 1 < ranges.size()) {
            EXPECT_GE(ranges[i].count(), 48000);
        }
        at = ranges[i].upper;
    }
    EXPECT_EQ(at, static_cast<int64_t>(samples.size()));
}

} // namespace HarkenerCore
