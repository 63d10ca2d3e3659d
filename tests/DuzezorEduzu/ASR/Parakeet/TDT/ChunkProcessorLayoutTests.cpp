#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ChunkProcessorTestSupport.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

using ChunkProcessorTestSupport::processorOver;
using StartDecision = ChunkProcessor::ChunkStartDecision;
constexpr std::int64_t layoutFrame = 1280;

// Steady noise loud enough that no frame of it is quiet next to the others.
std::vector<float> steadyNoise(std::int64_t samples, std::uint32_t seed = 7) {
    return testsupport::makeNoise(static_cast<std::size_t>(samples), seed, 0.5f);
}

void fillRange(std::vector<float> &samples, std::int64_t from, std::int64_t to, float value) {
    std::fill(samples.begin() + from, samples.begin() + to, value);
}

void scaleRange(std::vector<float> &samples, std::int64_t from, std::int64_t to, float factor) {
    for (std::int64_t i = from; i < to; ++i)
        samples[static_cast<std::size_t>(i)] *= factor;
}

std::vector<std::int64_t> startFrames(const std::vector<StartDecision> &decisions) {
    std::vector<std::int64_t> frames;
    for (const StartDecision &d : decisions)
        frames.push_back(d.start / layoutFrame);
    return frames;
}

// Reads fail at and after `failFrom`.
class FailingChunkSource : public AudioSampleSource {
public:
    FailingChunkSource(std::vector<float> samples, std::int64_t failFrom)
        : samples_(std::move(samples)), failFrom_(failFrom) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float *destination, std::int64_t offset, std::int64_t count) const override {
        if (offset + count > failFrom_)
            throw std::runtime_error("sample file unreadable");
        const CopyRange range = copyRange(sampleCount(), offset, count);
        std::copy_n(samples_.begin() + range.offset, range.count, destination);
    }

private:
    std::vector<float> samples_;
    std::int64_t failFrom_;
};

TEST(ChunkProcessorLayoutTest, LayoutPerRoad) {
    struct Case {
        bool melContext;
        std::optional<AsrModelVersion> version;
        double overlapSeconds;
        std::int64_t warmupFrames;
        ChunkProcessor::ChunkLayout expected;
    };
    const std::vector<Case> cases = {
        {false, AsrModelVersion::v3, 2.0, 0, {239'360, 207'360, 0, 0}},
        {true, AsrModelVersion::v3, 2.0, 0, {238'080, 206'080, 1280, 0}},
        {false, std::nullopt, 2.0, 0, {239'360, 207'360, 0, 0}},
        // Warm-up only for the v3 family without mel context.
        {false, AsrModelVersion::davevi2, 2.0, 4, {239'360, 207'360, 0, 5120}},
        {true, AsrModelVersion::v3, 2.0, 4, {238'080, 206'080, 1280, 0}},
        {false, AsrModelVersion::v2, 2.0, 4, {239'360, 207'360, 0, 0}},
        {false, std::nullopt, 2.0, 4, {239'360, 207'360, 0, 0}},
        // The overlap is at most half a chunk, in whole frames.
        {false, AsrModelVersion::v3, 10.0, 0, {239'360, 120'320, 0, 0}},
        {false, AsrModelVersion::v3, 2.05, 0, {239'360, 207'360, 0, 0}},
    };
    for (const Case &c : cases) {
        ChunkProcessor processor = processorOver({}, c.warmupFrames);
        processor.overlapSeconds = c.overlapSeconds;
        EXPECT_EQ(processor.chunkLayout(c.melContext, c.version), c.expected)
            << c.melContext << " overlap " << c.overlapSeconds << " warm-up " << c.warmupFrames;
    }
}

// Settings that would overflow the layout's arithmetic, leave audio between chunks undecoded (a negative
// overlap), or give a chunk more audio than the model window are refused where the processor is made.
TEST(ChunkProcessorLayoutTest, SettingsOutsideTheLayoutAreRefusedNamingThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double overlapSeconds;
        std::int64_t melContextSamples, warmupFrames;
        std::string refusal; // empty: accepted
    };
    const Case cases[] = {
        {2.0, 1280, 0, ""},
        {0.0, 0, 186, ""},
        {1e12, 238'560, 0, ""},
        {nan, 1280, 0,
         "ChunkProcessor: overlapSeconds is nan; it must be a finite number of seconds of at least 0"},
        {-2.0, 1280, 0,
         "ChunkProcessor: overlapSeconds is -2; it must be a finite number of seconds of at least 0"},
        {1e300, 1280, 0,
         "ChunkProcessor: overlapSeconds is 1e+300; it must be at most 576460752303423.5 seconds"},
        {2.0, -1, 0, "ChunkProcessor: melContextSamples is -1; it must be from 0 to 238560"},
        {2.0, 238'561, 0, "ChunkProcessor: melContextSamples is 238561; it must be from 0 to 238560"},
        {2.0, 1280, -1, "ChunkProcessor: noMelWarmupPrefixFrames is -1; it must be from 0 to 186"},
        {2.0, 1280, 187, "ChunkProcessor: noMelWarmupPrefixFrames is 187; it must be from 0 to 186"},
    };
    for (const Case &c : cases) {
        std::string refusal;
        try {
            ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), 0,
                           AppLogger("ChunkProcessor"), c.overlapSeconds, c.melContextSamples,
                           c.warmupFrames);
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            refusal = e.message();
        }
        EXPECT_EQ(refusal, c.refusal);
    }
}

// A stride below one frame would step through the recording forever (or never step at all).
TEST(ChunkProcessorLayoutTest, StridesBelowOneFrameAreRefused) {
    for (const std::int64_t total : {std::int64_t{0}, std::int64_t{500'000}})
        for (const std::int64_t stride : {std::int64_t{0}, std::int64_t{-1280}, std::int64_t{1279}}) {
            const ChunkProcessor processor =
                processorOver(std::vector<float>(static_cast<std::size_t>(total)));
            const std::string refusal =
                "ChunkProcessor: strideSamples is " + std::to_string(stride) + "; it must be at least 1280";
            for (const bool silenceAligned : {false, true}) {
                std::string message;
                try {
                    if (silenceAligned)
                        processor.silenceAlignedChunkStarts(239'360, stride, false);
                    else
                        processor.regularChunkStarts(stride);
                } catch (const ASRError &e) {
                    message = e.message();
                }
                EXPECT_EQ(message, refusal)
                    << "total " << total << (silenceAligned ? ", silence-aligned" : "");
            }
        }
}

TEST(ChunkProcessorLayoutTest, EnergiesRankNaNLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> energies{nan, 3, 1, nan, 2, 0};
    const std::vector<float> ascending{0, 1, 2, 3};
    for (std::size_t i = 0; i < ascending.size(); ++i)
        EXPECT_EQ(ChunkEnergy::valueAtSortedIndex(energies, i), ascending[i]) << i;
    EXPECT_TRUE(std::isnan(ChunkEnergy::valueAtSortedIndex(energies, 4)));
    EXPECT_TRUE(std::isnan(ChunkEnergy::valueAtSortedIndex(energies, 5)));
}

TEST(ChunkProcessorLayoutTest, ShortRecordingsHaveOneStart) {
    for (std::int64_t total : {std::int64_t{0}, std::int64_t{1000}, std::int64_t{207'360}}) {
        const ChunkProcessor processor = processorOver(steadyNoise(total));
        const std::vector<StartDecision> only{{0, false}};
        EXPECT_EQ(processor.regularChunkStarts(207'360), only) << total;
        EXPECT_EQ(processor.silenceAlignedChunkStarts(239'360, 207'360, true), only) << total;
    }
}

// Every start list: first (0, false), rising, on the frame grid below the end, never so late that the
// chunk before shares less than the configured overlap (2 s, at most half a chunk) or 6 frames with it,
// one start per grid point.
void expectWellFormedStarts(const std::vector<StartDecision> &starts, std::int64_t total, std::int64_t chunk,
                            std::int64_t stride) {
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), (StartDecision{0, false}));
    EXPECT_EQ(static_cast<std::int64_t>(starts.size()), 1 + (total - 1) / stride);
    const std::int64_t shared =
        std::max<std::int64_t>(7680, std::min<std::int64_t>(chunk / 2, 32'000) / layoutFrame * layoutFrame);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const std::int64_t previous = starts[i - 1].start;
        EXPECT_GT(starts[i].start, previous) << i;
        EXPECT_LE(starts[i].start, previous + chunk - shared) << i;
        if (starts[i].start < total) {
            EXPECT_EQ(starts[i].start % layoutFrame, 0) << i;
        }
    }
}

TEST(ChunkProcessorLayoutTest, FifteenMinutesGetSeventyStarts) {
    const std::int64_t total = 14'400'000;
    // Speech-like: noise with a pause of 0.1 to 1.5 s every few seconds.
    std::vector<float> samples = steadyNoise(total);
    for (std::int64_t at = 30'000, n = 0; at < total; at += 50'000 + (n * 7919) % 60'000, ++n)
        fillRange(samples, at, std::min(total, at + 1600 + (n * 104'729) % 22'400), 0.0f);
    const ChunkProcessor processor = processorOver(std::move(samples));
    const auto layout = processor.chunkLayout(false, AsrModelVersion::v3);

    const auto regular = processor.regularChunkStarts(layout.strideSamples);
    ASSERT_EQ(regular.size(), 70u);
    expectWellFormedStarts(regular, total, layout.chunkSamples, layout.strideSamples);
    const auto aligned =
        processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, false);
    ASSERT_EQ(aligned.size(), 70u);
    expectWellFormedStarts(aligned, total, layout.chunkSamples, layout.strideSamples);
}

TEST(ChunkProcessorLayoutTest, StartsStayWellFormedOnAnyAudio) {
    const std::int64_t total = 3'000'000;
    std::vector<float> bursts = steadyNoise(total, 3);
    for (std::int64_t at = 0; at < total; at += 37'000)
        fillRange(bursts, at, std::min(total, at + 9000), 0.0f);
    std::vector<float> withNaN = steadyNoise(total, 5);
    for (std::int64_t at = 100'000; at < total; at += 150'000)
        fillRange(withNaN, at, at + 30'000, std::numeric_limits<float>::quiet_NaN());
    const std::vector<std::vector<float>> sources = {steadyNoise(total), testsupport::makeSilence(total),
                                                     bursts, withNaN};
    for (std::size_t s = 0; s < sources.size(); ++s)
        for (const auto &[chunk, stride] : {std::pair<std::int64_t, std::int64_t>{239'360, 207'360},
                                            {16 * layoutFrame, 8 * layoutFrame},
                                            {80 * layoutFrame, 8 * layoutFrame}}) {
            SCOPED_TRACE("source " + std::to_string(s) + " stride " + std::to_string(stride));
            const ChunkProcessor processor = processorOver(sources[s], 4);
            expectWellFormedStarts(processor.silenceAlignedChunkStarts(chunk, stride, true), total, chunk,
                                   stride);
        }
}

TEST(ChunkProcessorLayoutTest, StartsMoveToTheQuietestNearbyFrame) {
    const std::int64_t total = 500'000; // grid point 207,360 = frame 162
    struct Case {
        const char *name;
        void (*shape)(std::vector<float> &);
        std::int64_t expectedFrame;
    };
    const std::vector<Case> cases = {
        // Candidate frames 141 to 149 score 0: the earliest of them.
        {"silence within 50 frames",
         [](std::vector<float> &s) { fillRange(s, 140 * layoutFrame, 150 * layoutFrame, 0.0f); }, 141},
        {"silence beyond 50 frames",
         [](std::vector<float> &s) { fillRange(s, 100 * layoutFrame, 110 * layoutFrame, 0.0f); }, 162},
        // Frames 181 to 185 are silent, but a start there would share only 0.6 s with the first chunk
        // (frames 0 to 186): the seam merge needs the configured 2 s.
        {"silence past the configured overlap",
         [](std::vector<float> &s) { fillRange(s, 180 * layoutFrame, 186 * layoutFrame, 0.0f); }, 162},
        // 0.09 of the median: not quiet for the wide search, quiet for the narrow one.
        {"damped frame within 6 frames",
         [](std::vector<float> &s) { scaleRange(s, 158 * layoutFrame, 160 * layoutFrame, 0.3f); }, 159},
        {"damped frame beyond 6 frames",
         [](std::vector<float> &s) { scaleRange(s, 169 * layoutFrame, 171 * layoutFrame, 0.3f); }, 162},
        {"no quiet frame", [](std::vector<float> &) {}, 162},
        // NaN scores rank after every number: the median stays that of the noise.
        {"NaN frames beside the silence",
         [](std::vector<float> &s) {
             fillRange(s, 140 * layoutFrame, 150 * layoutFrame, 0.0f);
             fillRange(s, 175 * layoutFrame, 200 * layoutFrame, std::numeric_limits<float>::quiet_NaN());
         },
         141},
    };
    for (const Case &c : cases) {
        std::vector<float> samples = steadyNoise(total);
        c.shape(samples);
        const auto starts =
            processorOver(std::move(samples)).silenceAlignedChunkStarts(239'360, 207'360, false);
        ASSERT_EQ(starts.size(), 3u) << c.name;
        EXPECT_EQ(starts[1], (StartDecision{c.expectedFrame * layoutFrame, false})) << c.name;
    }
}

// Mostly pause over a steady floor, a few short words: the median candidate is the floor, so nothing is
// quiet next to the median, and the start fell back to the grid point inside the word there; the next
// chunk then heard the rest of that word as a word of its own.
TEST(ChunkProcessorLayoutTest, StartsLeaveAWordForThePauseAroundIt) {
    const std::int64_t total = 500'000; // grid point 207,360 = frame 162
    struct Case {
        const char *name;
        std::vector<std::int64_t> wordFrames; // each sounds four frames from here
        std::int64_t expectedFrame;
    };
    const std::vector<Case> cases = {
        // Candidates 112 to 162, each scored over the frame before it and its own: the first word sounds
        // in frames 111 to 114, the second from 160.
        {"a word across the grid point", {111, 160}, 116},
        // Words a frame apart leave no quiet candidate until frame 131.
        {"words close together before it", {111, 116, 121, 126, 160}, 131},
    };
    for (const Case &c : cases) {
        std::vector<float> samples(static_cast<std::size_t>(total), 0.004f);
        for (const std::int64_t frame : c.wordFrames)
            for (std::int64_t i = frame * layoutFrame; i < (frame + 4) * layoutFrame; ++i)
                samples[static_cast<std::size_t>(i)] =
                    0.3f *
                    static_cast<float>(std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / 16000.0));
        const auto starts =
            processorOver(std::move(samples)).silenceAlignedChunkStarts(239'360, 207'360, false);
        ASSERT_EQ(starts.size(), 3u) << c.name;
        EXPECT_EQ(starts[1], (StartDecision{c.expectedFrame * layoutFrame, false})) << c.name;
    }
}

// A start moved early leaves the next chunk a latest start before its grid point (the chunks keep the
// configured 25-frame overlap), so the next search sees no candidate at all. Its fallback, the latest
// start, fell inside a word; it backs off to the nearest pause before it instead.
TEST(ChunkProcessorLayoutTest, AStartCutShortOfItsGridPointBacksOffToThePauseBeforeIt) {
    // Speech in every frame but each fifth, which is too short a gap to start in; pauses of three frames
    // at 12 and 60. Chunks of 80 frames every 60.
    const std::int64_t frames = 200;
    std::vector<float> samples(static_cast<std::size_t>(frames * layoutFrame), 0.004f);
    for (std::int64_t i = 0; i < frames * layoutFrame; ++i) {
        const std::int64_t frame = i / layoutFrame;
        const bool pause = frame % 5 == 4 || (frame >= 12 && frame < 15) || (frame >= 60 && frame < 63);
        if (!pause)
            samples[static_cast<std::size_t>(i)] =
                0.3f * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / 16000.0));
    }
    const auto starts = processorOver(std::move(samples))
                            .silenceAlignedChunkStarts(80 * layoutFrame, 60 * layoutFrame, false);
    // 13: the earliest quiet frame near 60. Then the latest start is 13 + 80 - 25 = 68, inside a word,
    // and the grid point 120 lies past it: the pause before it gives 62.
    ASSERT_GE(starts.size(), 3u);
    EXPECT_EQ(startFrames(starts)[1], 13);
    EXPECT_EQ(startFrames(starts)[2], 62);
}

TEST(ChunkProcessorLayoutTest, GridPointsBehindTheLastStartAreRaised) {
    // Chunks of 80 frames every 8 frames over 60 frames of noise, silent in frames 39 to 42: three
    // starts walk through the silence, then the grid points lie behind them and each start is the
    // previous one plus a frame until the grid catches up.
    std::vector<float> samples = steadyNoise(60 * layoutFrame);
    fillRange(samples, 39 * layoutFrame, 43 * layoutFrame, 0.0f);
    const auto starts =
        processorOver(std::move(samples)).silenceAlignedChunkStarts(80 * layoutFrame, 8 * layoutFrame, false);
    EXPECT_EQ(startFrames(starts), (std::vector<std::int64_t>{0, 40, 41, 42, 43, 44, 48, 56}));
}

TEST(ChunkProcessorLayoutTest, WarmupDecision) {
    // Chunks of 80 frames every 40 frames over 120 frames of noise; silence in frames 20 to 29 puts the
    // first moved start at frame 21, before the grid point at frame 40, with its chunk ending near 95.
    const std::int64_t total = 120 * layoutFrame;
    const std::int64_t best = 21 * layoutFrame;
    auto tickAfterBest = [&](std::vector<float> &s) { fillRange(s, best + 1600, best + 1920, 0.01f); };
    struct Case {
        const char *name;
        bool allowed;
        bool tick;
        bool quietGridPoint;
        bool quietChunkEnd;
        StartDecision expected;
    };
    const std::vector<Case> cases = {
        {"0.2 s of silence after the start", true, false, false, false, {best, false}},
        {"a 20 ms block of sound within 0.2 s, both boundaries loud",
         true,
         true,
         false,
         false,
         {40 * layoutFrame, false}},
        {"sound after the start, loud grid point, quiet chunk end", true, true, false, true, {best, true}},
        {"sound after the start, quiet grid point", true, true, true, false, {best, true}},
        {"warm-up not allowed", false, true, true, false, {best, false}},
    };
    for (const Case &c : cases) {
        std::vector<float> samples = steadyNoise(total);
        fillRange(samples, 20 * layoutFrame, 30 * layoutFrame, 0.0f);
        if (c.tick)
            tickAfterBest(samples);
        if (c.quietGridPoint)
            fillRange(samples, 38 * layoutFrame, 42 * layoutFrame, 0.0f);
        if (c.quietChunkEnd)
            fillRange(samples, 93 * layoutFrame, 97 * layoutFrame, 0.0f);
        const auto starts = processorOver(std::move(samples), 4)
                                .silenceAlignedChunkStarts(80 * layoutFrame, 40 * layoutFrame, c.allowed);
        ASSERT_EQ(starts.size(), 3u) << c.name;
        EXPECT_EQ(starts[1], c.expected) << c.name;
    }
}

TEST(ChunkProcessorLayoutTest, SpeechEnd) {
    const std::int64_t total =
        80'100; // blocks counted from the end: ..., [14820, 16100), [16100, 17380), ...
    std::vector<float> loudFirstSecond = testsupport::makeSilence(total);
    const auto tone = testsupport::makeTone(440, 16000, 16000, 0.3f);
    std::copy(tone.begin(), tone.end(), loudFirstSecond.begin());
    std::vector<float> faintTail = testsupport::makeSilence(total);
    fillRange(faintTail, total - 200, total, 0.002f); // RMS of the last block about 0.0008
    std::vector<float> belowThreshold = testsupport::makeSilence(total);
    fillRange(belowThreshold, 0, total, 0.0004f);
    // Samples that are not numbers have no level to be quiet by; the chunk that reads them refuses them.
    std::vector<float> notNumbersAtTheEnd = loudFirstSecond;
    fillRange(notNumbersAtTheEnd, total - 3000, total, std::numeric_limits<float>::quiet_NaN());
    struct Case {
        const char *name;
        std::vector<float> samples;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"all silent", testsupport::makeSilence(total), total},
        {"under the threshold everywhere", belowThreshold, total},
        {"loud in the first second", loudFirstSecond, 16'100},
        {"sound in the last block", faintTail, total},
        {"NaN in the last blocks", notNumbersAtTheEnd, total},
        {"shorter than a block", testsupport::makeSilence(700), 700},
        {"empty", {}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(processorOver(c.samples).speechEndSamples(), c.expected) << c.name;
}

TEST(ChunkProcessorLayoutTest, ReadErrorsEndTheOperation) {
    std::vector<float> samples = steadyNoise(600'000);
    fillRange(samples, 140 * layoutFrame, 150 * layoutFrame, 0.0f);
    for (std::int64_t failFrom : {std::int64_t{0}, std::int64_t{300'000}}) {
        const ChunkProcessor processor{std::make_shared<FailingChunkSource>(samples, failFrom),
                                       600'000,
                                       AppLogger("ChunkProcessor"),
                                       2.0,
                                       1280,
                                       4};
        EXPECT_THROW(processor.silenceAlignedChunkStarts(239'360, 207'360, true), std::runtime_error)
            << failFrom;
        EXPECT_THROW(processor.speechEndSamples(), std::runtime_error) << failFrom;
        EXPECT_EQ(processor.regularChunkStarts(207'360).size(), 3u); // reads nothing
    }
}

} // namespace
} // namespace DuzezorEduzu
