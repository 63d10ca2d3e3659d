#include "DuzezorEduzu/VAD/VadError.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/SileroModelFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace vad_streaming_test {

using namespace DuzezorEduzu;
using Kind = VadStreamEvent::Kind;

// One chunk of a stream: its constant level (the fake model's probability) and its length.
struct StreamChunk {
    float probability;
    int64_t length = VadManager::chunkSize;
};

std::vector<StreamChunk> repeated(int count, float probability) {
    return std::vector<StreamChunk>(static_cast<std::size_t>(count), StreamChunk{probability});
}

std::vector<StreamChunk> joined(std::initializer_list<std::vector<StreamChunk>> parts) {
    std::vector<StreamChunk> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class VadStreamingTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder dir;
    std::unique_ptr<VadManager> vad = std::make_unique<VadManager>(
        VadConfig::defaults(), platform::coreml::MLModel::load(vadtest::writeSileroModel(dir.path())));

    // The results of feeding the chunks in order, each with the state the previous step returned.
    std::vector<VadStreamResult>
    run(const std::vector<StreamChunk> &chunks, bool returnSeconds = false, int timeResolution = 2,
        const VadSegmentationConfig &config = VadSegmentationConfig::defaults()) {
        std::vector<VadStreamResult> results;
        VadStreamState state = vad->makeStreamState();
        for (const StreamChunk &chunk : chunks) {
            const std::vector<float> samples(static_cast<std::size_t>(chunk.length), chunk.probability);
            results.push_back(
                vad->processStreamingChunk(samples, state, config, returnSeconds, timeResolution));
            state = results.back().state;
        }
        return results;
    }

    // (chunk index, kind, sample index) of every event.
    static std::vector<std::tuple<int, Kind, int64_t>> events(const std::vector<VadStreamResult> &results) {
        std::vector<std::tuple<int, Kind, int64_t>> found;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (const auto &event = results[i].event)
                found.emplace_back(static_cast<int>(i), event->kind, event->sampleIndex);
        return found;
    }
};

TEST_F(VadStreamingTest, SpeechStartsAndEndsAfterTheMinimumSilence) {
    using Events = std::vector<std::tuple<int, Kind, int64_t>>;
    const struct {
        const char *what;
        std::vector<StreamChunk> chunks;
        Events expected;
    } cases[] = {
        {"speech then silence",
         joined({repeated(10, 0.9f), repeated(4, 0.1f)}),
         {{0, Kind::speechStart, 0}, {13, Kind::speechEnd, 42560}}},
        {"a chunk between the thresholds does not interrupt the silence",
         joined({repeated(10, 0.9f), repeated(2, 0.1f), repeated(1, 0.8f), repeated(1, 0.1f)}),
         {{0, Kind::speechStart, 0}, {13, Kind::speechEnd, 42560}}},
        {"a speech chunk restarts the count",
         joined({repeated(10, 0.9f), repeated(2, 0.1f), repeated(1, 0.9f), repeated(4, 0.1f)}),
         {{0, Kind::speechStart, 0}, {16, Kind::speechEnd, 54848}}},
        {"speech starting later is padded back",
         joined({repeated(2, 0.1f), repeated(1, 0.9f)}),
         {{2, Kind::speechStart, 6592}}},
        {"silence alone", repeated(5, 0.1f), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(events(run(c.chunks)), c.expected);
    }
}

TEST_F(VadStreamingTest, StateCarriesPositionPendingSilenceAndProbability) {
    const auto results = run(joined({repeated(10, 0.9f), repeated(3, 0.1f), {{0.1f, 1000}}}));
    EXPECT_NEAR(results[0].probability, 0.9f, 1e-4);
    EXPECT_TRUE(results[9].state.triggered);
    EXPECT_FALSE(results[9].state.tempEndSample.has_value());
    // The first silent chunk's end is remembered until the silence is long enough.
    EXPECT_EQ(results[10].state.tempEndSample, 45056);
    EXPECT_EQ(results[12].state.tempEndSample, 45056);
    // A 1000-sample piece counts as 1000 and waits for the rest of its chunk; 9192 samples of silence are
    // not enough to end the speech.
    EXPECT_EQ(results[13].state.processedSamples, 13 * 4096 + 1000);
    EXPECT_EQ(results[13].state.pendingSamples.size(), 1000u);
    EXPECT_TRUE(results[13].state.triggered);

    const auto silent = run(repeated(3, 0.1f));
    EXPECT_FALSE(silent.back().state.tempEndSample.has_value());
    EXPECT_FALSE(silent.back().state.triggered);
}

TEST_F(VadStreamingTest, EventTimesAreRoundedHalfAwayFromZero) {
    // Padding of 2096 samples: a start at 4096 - 2096 = 2000 samples = 0.125 s.
    const VadSegmentationConfig widePadding(0.15, 0.75, 14.0, 0.131, 0.3, std::nullopt, 0.15, 0.098, true);
    const struct {
        std::vector<StreamChunk> chunks;
        int resolution;
        int64_t sampleIndex;
        double seconds;
        const VadSegmentationConfig &config = VadSegmentationConfig::defaults();
    } cases[] = {
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), 2, 6592, 0.41},
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), 3, 6592, 0.412},
        {joined({repeated(1, 0.1f), repeated(1, 0.9f)}), 2, 2000, 0.13, widePadding},
        // Places beyond what a double holds leave the time as it is; a unit beyond any time gives 0.
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), 400, 6592, 0.412},
        {repeated(1, 0.9f), 400, 0, 0.0},
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), -400, 6592, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resolution);
        const auto results = run(c.chunks, true, c.resolution, c.config);
        ASSERT_TRUE(results.back().event.has_value());
        EXPECT_EQ(results.back().event->sampleIndex, c.sampleIndex);
        EXPECT_EQ(results.back().event->time, c.seconds);
    }
    const auto withoutSeconds = run(repeated(1, 0.9f), false, 2);
    ASSERT_TRUE(withoutSeconds[0].event.has_value());
    EXPECT_FALSE(withoutSeconds[0].event->time.has_value());
}

TEST_F(VadStreamingTest, AFailedModelStepLeavesNoState) {
    VadManager unloaded(true, VadConfig::defaults());
    const VadStreamState state(VadState::initial(), true, 45056, 53248);
    const std::vector<float> chunk(4096, 0.1f);
    EXPECT_THROW(unloaded.processStreamingChunk(chunk, state, VadSegmentationConfig::defaults(), false, 2),
                 VadError);
    // The same state goes on with a working detector.
    const auto retried =
        vad->processStreamingChunk(chunk, state, VadSegmentationConfig::defaults(), false, 2);
    ASSERT_TRUE(retried.event.has_value());
    EXPECT_EQ(retried.event->sampleIndex, 45056 + 1600 - 4096);
}

// A piece of several chunks brings every event of its chunks; finishing the stream scores the samples
// still held back and ends speech that runs to the stream's end.
TEST_F(VadStreamingTest, LongPiecesBringEveryEventAndFinishingClosesSpeech) {
    const auto config = VadSegmentationConfig::defaults();
    // Speech, a silence long enough to end it, and speech again into a last short chunk.
    const std::vector<float> audio =
        vadtest::chunkAudio({0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f}, 7 * 4096 + 3000);
    const VadStreamResult whole = vad->processStreamingChunk(audio, vad->makeStreamState(), config, true, 3);
    const std::vector<VadStreamEvent> expected{{Kind::speechStart, 0, 0.0},
                                               {Kind::speechEnd, 3 * 4096 + 1600, 0.868}};
    EXPECT_EQ(whole.events, expected);
    EXPECT_EQ(whole.event, expected.front());
    EXPECT_NEAR(whole.probability, 0.1f, 1e-4);
    EXPECT_EQ(whole.state.processedSamples, 7 * 4096 + 3000);
    EXPECT_EQ(whole.state.pendingSamples.size(), 3000u);

    // The last 3000 samples are scored as batch scores a short last chunk: speech from its start, padded,
    // to the stream's last sample.
    const VadStreamResult finished = vad->finishStream(whole.state, config, false, 2);
    const std::vector<VadStreamEvent> closing{{Kind::speechStart, 7 * 4096 - 1600, std::nullopt},
                                              {Kind::speechEnd, 7 * 4096 + 3000, std::nullopt}};
    EXPECT_EQ(finished.events, closing);
    EXPECT_TRUE(finished.state.pendingSamples.empty());
    EXPECT_FALSE(finished.state.triggered);
    EXPECT_EQ(finished.state.processedSamples, 7 * 4096 + 3000);
    std::vector<VadSegment> batch = vad->segmentSpeech(audio, config);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].startSample(16000), 7 * 4096 - 1600);
    EXPECT_EQ(batch[1].endSample(16000), 7 * 4096 + 3000);

    // Silence held back ends nothing; a silent stream finishes with no event.
    const auto silent = vad->processStreamingChunk(vadtest::chunkAudio({0.1f}, 100), vad->makeStreamState(),
                                                   config, false, 2);
    EXPECT_TRUE(vad->finishStream(silent.state, config, false, 2).events.empty());
}

// A caller-held state whose position cannot take the piece, or that does not add up, is refused by name
// before the model runs; it wrapped to a negative count and came back as an event.
TEST_F(VadStreamingTest, AStatePositionThatCannotAdvanceIsRefused) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    const std::vector<float> chunk(4096, 0.9f);
    const struct {
        const char *what;
        VadStreamState state;
        bool finishing;
        const char *message;
    } cases[] = {
        {"a position the piece would wrap",
         VadStreamState(VadState::initial(), false, std::nullopt, most - 100), false,
         "VadStreamState: processedSamples is 9223372036854775707; it must be at most 9223372036854771711 to "
         "take 4096 more samples"},
        {"a negative position", VadStreamState(VadState::initial(), false, std::nullopt, -1), false,
         "VadStreamState: processedSamples is -1; it must be at least 0"},
        {"a pending silence past the samples given", VadStreamState(VadState::initial(), true, 9000, 8192),
         false, "VadStreamState: tempEndSample is 9000; it must be within 0...8192 (processedSamples)"},
        {"more samples held back than given",
         VadStreamState(VadState::initial(), false, std::nullopt, 10, std::vector<float>(20, 0.0f)), false,
         "VadStreamState: processedSamples is 10; it must be at least the 20 pending samples"},
        {"a last chunk that would end past the largest position",
         VadStreamState(VadState::initial(), false, std::nullopt, most - 10, std::vector<float>(100, 0.9f)),
         true,
         "VadStreamState: processedSamples is 9223372036854775797; it must be at most 9223372036854771811 "
         "with 100 "
         "pending samples"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            if (c.finishing)
                vad->finishStream(c.state, VadSegmentationConfig::defaults(), false, 2);
            else
                vad->processStreamingChunk(chunk, c.state, VadSegmentationConfig::defaults(), false, 2);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }

    // A position that the piece takes exactly to the largest one still works.
    const VadStreamState last(VadState::initial(), false, std::nullopt, most - 4096);
    const auto result = vad->processStreamingChunk(chunk, last, VadSegmentationConfig::defaults(), false, 2);
    EXPECT_EQ(result.state.processedSamples, most);
    ASSERT_TRUE(result.event.has_value());
    EXPECT_EQ(result.event->sampleIndex, most - 4096 - 1600);
}

} // namespace vad_streaming_test
