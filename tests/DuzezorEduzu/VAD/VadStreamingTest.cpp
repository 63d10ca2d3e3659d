#include "DuzezorEduzu/VAD/VadError.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/SileroModelFixture.h"

#include <gtest/gtest.h>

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
    std::vector<VadStreamResult> run(const std::vector<StreamChunk> &chunks, bool returnSeconds = false,
                                     int timeResolution = 2) {
        std::vector<VadStreamResult> results;
        VadStreamState state = vad->makeStreamState();
        for (const StreamChunk &chunk : chunks) {
            const std::vector<float> samples(static_cast<std::size_t>(chunk.length), chunk.probability);
            results.push_back(vad->processStreamingChunk(samples, state, VadSegmentationConfig::defaults(),
                                                         returnSeconds, timeResolution));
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
    // A 1000-sample chunk counts as 1000, though the model saw a whole chunk; 9192 samples of silence are
    // not enough to end the speech.
    EXPECT_EQ(results[13].state.processedSamples, 13 * 4096 + 1000);
    EXPECT_TRUE(results[13].state.triggered);

    const auto silent = run(repeated(3, 0.1f));
    EXPECT_FALSE(silent.back().state.tempEndSample.has_value());
    EXPECT_FALSE(silent.back().state.triggered);
}

TEST_F(VadStreamingTest, EventTimesAreRoundedHalfAwayFromZero) {
    const struct {
        std::vector<StreamChunk> chunks;
        int resolution;
        int64_t sampleIndex;
        double seconds;
    } cases[] = {
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), 2, 6592, 0.41},
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), 3, 6592, 0.412},
        // 3600 - 1600 = 2000 samples = 0.125 s.
        {{{0.1f, 3600}, {0.9f}}, 2, 2000, 0.13},
        // Places beyond what a double holds leave the time as it is; a unit beyond any time gives 0.
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), 400, 6592, 0.412},
        {repeated(1, 0.9f), 400, 0, 0.0},
        {joined({repeated(2, 0.1f), repeated(1, 0.9f)}), -400, 6592, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resolution);
        const auto results = run(c.chunks, true, c.resolution);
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

} // namespace vad_streaming_test
