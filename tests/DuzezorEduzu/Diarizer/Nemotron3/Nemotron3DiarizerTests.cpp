#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using DuzezorEduzu::Nemotron3ChunkResult;
using DuzezorEduzu::Nemotron3Config;
using DuzezorEduzu::Nemotron3Diarizer;
using DuzezorEduzu::Nemotron3Error;
using DuzezorEduzu::Nemotron3Models;
using DuzezorEduzu::Nemotron3Segment;

std::vector<float> diarizerTestAudio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.07) +
                                        0.2 * std::sin(static_cast<double>(i) * 0.0031));
    return samples;
}

// A diarizer over the fixture's models in a folder of its own.
struct DiarizerTestSetup {
    test_support::TempFolder folder{"nemotron3-diarizer"};
    Nemotron3Diarizer diarizer;

    explicit DiarizerTestSetup(const Nemotron3Config &config = Nemotron3Config::fast())
        : diarizer(config, loadModels(folder.path(), config)) {}

    static Nemotron3Models loadModels(const std::filesystem::path &dir, const Nemotron3Config &config) {
        if (config.splitGraph)
            test_support::nemotron3SplitTestModel(dir, "Nemotron3Diarizer_s32_split");
        else
            test_support::nemotron3MonolithicTestModel(dir, {}, "Nemotron3Diarizer_fast");
        test_support::writeNemotron3Assets(dir);
        return Nemotron3Models::load(config, dir, platform::coreml::MLComputeUnits::cpuOnly);
    }
};

TEST(Nemotron3DiarizerTest, OneSecondGivesOneHundredAndOneFrames) {
    DiarizerTestSetup setup;
    const auto audio = diarizerTestAudio(16000);
    const auto whole = setup.diarizer.processComplete(audio);
    EXPECT_EQ(whole.frameCount, 101);
    EXPECT_EQ(whole.probabilities.size(), 101u * 8u);
    EXPECT_EQ(setup.diarizer.lastProfile().chunkCount, 2);
    EXPECT_EQ(setup.diarizer.lastProfile().skippedChunks, 0);
    EXPECT_GT(setup.diarizer.lastProfile().totalSeconds, 0.0);
    // 72 frames of the first chunk, then 4 encoder frames of the second: 104 before the cut.
    EXPECT_EQ(setup.diarizer.state().fifoLength, 13);

    // The same second streamed in pieces: the same frames, the last result cut.
    setup.diarizer.reset();
    std::vector<Nemotron3ChunkResult> results;
    for (std::size_t at = 0; at < audio.size(); at += 1234) {
        setup.diarizer.appendAudio(
            std::span(audio).subspan(at, std::min<std::size_t>(1234, audio.size() - at)));
        for (auto &r : setup.diarizer.processBufferedAudio())
            results.push_back(std::move(r));
    }
    EXPECT_TRUE(results.empty()); // fewer than 16,736 samples: no window yet
    auto finished = setup.diarizer.finishStream();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].frameCount, 72);
    EXPECT_EQ(finished[1].frameCount, 29);
    EXPECT_EQ(setup.diarizer.streamedFrameCount(), 101);
    std::vector<float> streamed;
    for (const auto &r : finished)
        streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    EXPECT_EQ(streamed, whole.probabilities);

    // A second finish runs nothing; appending is refused until reset, and changes nothing.
    const auto fifoBefore = setup.diarizer.state().fifo;
    EXPECT_TRUE(setup.diarizer.finishStream().empty());
    EXPECT_EQ(setup.diarizer.state().fifo, fifoBefore);
    try {
        setup.diarizer.appendAudio(audio);
        ADD_FAILURE() << "appended";
    } catch (const Nemotron3Error &error) {
        EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
    }
    EXPECT_EQ(setup.diarizer.frontend().samplesReceived(), 16000);
    EXPECT_TRUE(setup.diarizer.processBufferedAudio().empty());
    setup.diarizer.reset();
    setup.diarizer.appendAudio(audio);
    EXPECT_EQ(setup.diarizer.streamedFrameCount(), 0);
}

TEST(Nemotron3DiarizerTest, StreamedOutputMatchesTheWholeRecording) {
    DiarizerTestSetup setup;
    const auto audio = diarizerTestAudio(16000 * 3 + 777);
    const auto whole = setup.diarizer.processComplete(audio);
    setup.diarizer.reset();
    std::vector<float> streamed;
    const auto collect = [&](const std::vector<Nemotron3ChunkResult> &results) {
        for (const auto &r : results)
            streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    };
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        setup.diarizer.appendAudio(
            std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
        collect(setup.diarizer.processBufferedAudio());
    }
    collect(setup.diarizer.finishStream());
    EXPECT_EQ(static_cast<std::int64_t>(streamed.size()), whole.frameCount * 8);
    EXPECT_EQ(streamed, whole.probabilities);
}

TEST(Nemotron3DiarizerTest, ChunksWithoutSpeechAreSkippedAsSilence) {
    DiarizerTestSetup setup;
    const auto audio = diarizerTestAudio(16000);
    const auto none = setup.diarizer.processComplete(audio, std::vector<bool>(101, false));
    EXPECT_EQ(none.frameCount, 101);
    EXPECT_TRUE(
        std::all_of(none.probabilities.begin(), none.probabilities.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(setup.diarizer.lastProfile().skippedChunks, 2);
    EXPECT_EQ(setup.diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(setup.diarizer.state().fifoLength, 0);

    // A mask that ends inside the first chunk: the second counts as silent.
    const auto whole = setup.diarizer.processComplete(audio);
    std::vector<bool> shortMask(50, false);
    shortMask[49] = true;
    const auto part = setup.diarizer.processComplete(audio, shortMask);
    EXPECT_EQ(part.frameCount, 101);
    EXPECT_EQ(setup.diarizer.lastProfile().chunkCount, 1);
    EXPECT_EQ(setup.diarizer.lastProfile().skippedChunks, 1);
    EXPECT_TRUE(std::equal(part.probabilities.begin(), part.probabilities.begin() + 72 * 8,
                           whole.probabilities.begin()));
    EXPECT_TRUE(std::all_of(part.probabilities.begin() + 72 * 8, part.probabilities.end(),
                            [](float v) { return v == 0.0f; }));
}

TEST(Nemotron3DiarizerTest, SplitGraphDiarizesTheSameWay) {
    DiarizerTestSetup setup(*Nemotron3Config::preset("fast32-split"));
    const auto audio = diarizerTestAudio(16000);
    const auto whole = setup.diarizer.processComplete(audio);
    EXPECT_EQ(whole.frameCount, 101);
    EXPECT_EQ(setup.diarizer.lastProfile().chunkCount, 1);
    EXPECT_EQ(setup.diarizer.state().fifoLength, 13);
}

TEST(Nemotron3DiarizerTest, ProcessCompleteNeedsSpeakers) {
    test_support::TempFolder folder("nemotron3-no-speakers");
    Nemotron3Config none = Nemotron3Config::fast();
    none.numSpeakers = 0;
    // Refused where the configuration enters, before any audio is taken.
    EXPECT_THROW(
        Nemotron3Diarizer(none, DiarizerTestSetup::loadModels(folder.path(), Nemotron3Config::fast())),
        Nemotron3Error);
}

TEST(Nemotron3DiarizerTest, NonFiniteSamplesAreRefusedAndChangeNothing) {
    DiarizerTestSetup setup;
    const auto audio = diarizerTestAudio(40000);
    const std::span<const float> first(audio.data(), 20000), second(audio.data() + 20000, 20000);
    const auto collect = [](std::vector<Nemotron3ChunkResult> results, std::vector<float> &into) {
        for (const auto &r : results)
            into.insert(into.end(), r.probabilities.begin(), r.probabilities.end());
    };
    std::vector<float> expected;
    setup.diarizer.appendAudio(first);
    collect(setup.diarizer.processBufferedAudio(), expected);
    setup.diarizer.appendAudio(second);
    collect(setup.diarizer.finishStream(), expected);
    ASSERT_FALSE(expected.empty());

    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        std::vector<float> bad(audio.begin(), audio.begin() + 16000);
        bad[1000] = value;
        const std::vector<bool> allSpeech(2000, true);
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(std::to_string(value) + (whole ? " processComplete" : " appendAudio"));
            setup.diarizer.reset();
            std::vector<float> streamed;
            setup.diarizer.appendAudio(first);
            collect(setup.diarizer.processBufferedAudio(), streamed);
            try {
                if (whole)
                    setup.diarizer.processComplete(bad, allSpeech);
                else
                    setup.diarizer.appendAudio(bad);
                ADD_FAILURE() << "accepted";
            } catch (const Nemotron3Error &error) {
                EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
            }
            setup.diarizer.appendAudio(second);
            collect(setup.diarizer.finishStream(), streamed);
            EXPECT_EQ(streamed, expected);
        }
    }
}

// Finite samples far beyond full scale overflow the mel frames: kept in the front end, one made every
// later call fail. The buffer is refused by name at the append and the stream goes on with the next.
TEST(Nemotron3DiarizerTest, FarFiniteSamplesAreRefusedByNameAndTheStreamGoesOn) {
    DiarizerTestSetup setup;
    const auto audio = diarizerTestAudio(40000);
    const std::span<const float> first(audio.data(), 20000), second(audio.data() + 20000, 20000);
    const auto collect = [](std::vector<Nemotron3ChunkResult> results, std::vector<float> &into) {
        for (const auto &r : results)
            into.insert(into.end(), r.probabilities.begin(), r.probabilities.end());
    };
    std::vector<float> expected;
    setup.diarizer.appendAudio(first);
    collect(setup.diarizer.processBufferedAudio(), expected);
    setup.diarizer.appendAudio(second);
    collect(setup.diarizer.finishStream(), expected);
    ASSERT_FALSE(expected.empty());

    constexpr float most = std::numeric_limits<float>::max();
    struct Row {
        const char *name;
        std::vector<float> bad;
        std::string refusal;
    };
    std::vector<Row> rows;
    const auto far = [&](const char *name, std::vector<std::pair<std::size_t, float>> samples, float whole,
                         std::string refusal) {
        std::vector<float> bad(16000, whole);
        for (const auto &[index, value] : samples)
            bad[index] = value;
        rows.push_back({name, std::move(bad), "Invalid Nemotron 3 diarization state: " + refusal});
    };
    far("1e19", {{1000, 1e19f}}, 0.0f,
        "Audio sample 1e+19 at frame 1000 of channel 0 is beyond ±65536; the buffer is refused");
    far("FLT_MAX", {{1000, most}}, 0.0f,
        "Audio sample 3.40282e+38 at frame 1000 of channel 0 is beyond ±65536; the buffer is refused");
    far("+FLT_MAX then -FLT_MAX", {{1000, most}, {1001, -most}}, 0.0f,
        "Audio sample 3.40282e+38 at frame 1000 of channel 0 is beyond ±65536; the buffer is refused");
    far("a buffer at +1e30", {}, 1e30f,
        "Audio sample 1e+30 at frame 0 of channel 0 is beyond ±65536; the buffer is refused");
    far("a buffer at -1e30", {}, -1e30f,
        "Audio sample -1e+30 at frame 0 of channel 0 is beyond ±65536; the buffer is refused");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setup.diarizer.reset();
        std::vector<float> streamed;
        setup.diarizer.appendAudio(first);
        collect(setup.diarizer.processBufferedAudio(), streamed);
        try {
            setup.diarizer.appendAudio(row.bad);
            ADD_FAILURE() << "accepted";
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(std::string(error.what()), row.refusal);
        }
        try {
            setup.diarizer.appendAudio(second);
            collect(setup.diarizer.finishStream(), streamed);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "the stream did not go on: " << error.what();
        }
        EXPECT_EQ(streamed, expected);
    }
}

// A finish computes the last mel frames padded with silence; audio appended after a finish that failed
// would land behind frames already cut, so the stream takes none until reset.
TEST(Nemotron3DiarizerTest, AFinishThatFailedTakesNoMoreAudio) {
    test_support::TempFolder folder("nemotron3-failing-finish");
    test_support::Nemotron3TestModelShape failing;
    failing.withoutEmbeddings = true; // every model run fails
    test_support::nemotron3MonolithicTestModel(folder.path(), failing);
    test_support::writeNemotron3Assets(folder.path());
    const Nemotron3Config &config = Nemotron3Config::fast();
    Nemotron3Diarizer diarizer(
        config, Nemotron3Models::load(config, folder.path(), platform::coreml::MLComputeUnits::cpuOnly));
    diarizer.appendAudio(diarizerTestAudio(16000)); // less than a window: only the finish runs one
    EXPECT_TRUE(diarizer.processBufferedAudio().empty());
    EXPECT_THROW(diarizer.finishStream(), Nemotron3Error);
    EXPECT_FALSE(diarizer.streamFinished());
    try {
        diarizer.appendAudio(diarizerTestAudio(1600));
        ADD_FAILURE() << "appended after a failed finish";
    } catch (const Nemotron3Error &error) {
        EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
    }
    EXPECT_EQ(diarizer.frontend().samplesReceived(), 16000);
    EXPECT_THROW(diarizer.finishStream(), Nemotron3Error); // retried, not called done
    diarizer.reset();
    diarizer.appendAudio(diarizerTestAudio(1600));
    EXPECT_EQ(diarizer.frontend().samplesReceived(), 1600);
}

TEST(Nemotron3DiarizerTest, StepRefusesWindowsItCannotHoldAndKeepsTheSpeakerState) {
    DiarizerTestSetup setup;
    const std::vector<float> features(104 * 128, 0.1f);
    setup.diarizer.step(features, 104, 0, 32);
    const auto before = setup.diarizer.state();
    ASSERT_EQ(before.fifoLength, 9);
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    struct StepCase {
        std::int64_t length, left, right;
    };
    for (const auto &c : {StepCase{-5, 0, 0}, StepCase{105, 0, 0}, StepCase{huge, 0, 0}, StepCase{104, -8, 0},
                          StepCase{104, 0, -8}, StepCase{104, huge, 0}, StepCase{104, 0, huge - 6}}) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.left << " " << c.right);
        try {
            setup.diarizer.step(features, c.length, c.left, c.right);
            ADD_FAILURE() << "ran";
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
        }
        EXPECT_EQ(setup.diarizer.state().fifoLength, before.fifoLength);
        EXPECT_EQ(setup.diarizer.state().spkcacheLength, before.spkcacheLength);
        EXPECT_EQ(setup.diarizer.state().fifo, before.fifo);
    }
}

TEST(Nemotron3DiarizerTest, SegmentsAreRunsStrictlyAboveTheThreshold) {
    // Speaker 1 of 2 active in frames 10-19 of 20.
    std::vector<float> probabilities(40, 0.0f);
    for (int t = 10; t < 20; ++t)
        probabilities[static_cast<std::size_t>(t * 2 + 1)] = 0.9f;
    const auto found = Nemotron3Diarizer::segments(probabilities, 20, 2, 0.5f, 0.01f, 0.09f);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].speakerIndex, 1);
    EXPECT_EQ(found[0].startSeconds, 10.0f * 0.01f);
    EXPECT_EQ(found[0].endSeconds, 20.0f * 0.01f);
    EXPECT_TRUE(Nemotron3Diarizer::segments(probabilities, 20, 2, 0.5f, 0.01f, 0.1f).empty());
    EXPECT_TRUE(
        Nemotron3Diarizer::segments(probabilities, 20, 2, 0.9f, 0.01f, 0.0f).empty()); // equal is inactive

    // Starting together, segments keep speaker order; gaps are not bridged.
    std::vector<float> both = {0.9f, 0.9f, 0.9f, 0.9f, 0.0f, 0.0f, 0.9f, 0.0f};
    const auto sorted = Nemotron3Diarizer::segments(both, 4, 2, 0.5f, 0.01f, 0.0f);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].speakerIndex, 0);
    EXPECT_EQ(sorted[1].speakerIndex, 1);
    EXPECT_EQ(sorted[1].endSeconds, 2.0f * 0.01f);
    EXPECT_EQ(sorted[2].speakerIndex, 0);
    EXPECT_EQ(sorted[2].startSeconds, 3.0f * 0.01f);

    EXPECT_TRUE(Nemotron3Diarizer::segments(probabilities, 0, 2, 0.5f, 0.01f, 0.0f).empty());
    EXPECT_TRUE(Nemotron3Diarizer::segments(probabilities, 20, 0, 0.5f, 0.01f, 0.0f).empty());
    EXPECT_THROW(Nemotron3Diarizer::segments(std::span(probabilities).first(39), 20, 2, 0.5f, 0.01f, 0.0f),
                 Nemotron3Error);

    // A number that would find nothing and call it a result is refused by name.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Refused {
        float threshold, frameSeconds, minDuration;
        const char *message;
    };
    const Refused refused[] = {
        {nan, 0.01f, 0.0f, "Nemotron3Diarizer.segments: threshold is nan; it must be a finite number"},
        {0.5f, nan, 0.0f,
         "Nemotron3Diarizer.segments: frameSeconds is nan; it must be a finite number above 0"},
        {0.5f, 0.0f, 0.0f,
         "Nemotron3Diarizer.segments: frameSeconds is 0; it must be a finite number above 0"},
        {0.5f, -0.01f, 0.0f,
         "Nemotron3Diarizer.segments: frameSeconds is -0.009999999776482582; it must be a finite number "
         "above 0"},
        {0.5f, 0.01f, inf,
         "Nemotron3Diarizer.segments: minDurationSeconds is inf; it must be a finite number"},
    };
    for (const auto &row : refused) {
        try {
            Nemotron3Diarizer::segments(probabilities, 20, 2, row.threshold, row.frameSeconds,
                                        row.minDuration);
            ADD_FAILURE() << row.message;
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
            EXPECT_EQ(error.message(), row.message);
        }
    }
}

} // namespace
