#include "DuzezorEduzu/VAD/VadError.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/SileroModelFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace DuzezorEduzu;
using namespace vadtest;
using platform::coreml::MLModel;

namespace {

using Range = std::pair<int64_t, int64_t>;

const VadSegmentationConfig &serviceConfig() {
    static const VadSegmentationConfig config(0.25, 0.25, 600, 0.2, 0.3f, std::nullopt, 0.15f, 0.098, true);
    return config;
}

VadSegmentationConfig defaultsWith(bool useMaxPossible, double maxSpeech = 14.0) {
    return VadSegmentationConfig(0.15, 0.75, maxSpeech, 0.1, 0.3f, std::nullopt, 0.15f, 0.098,
                                 useMaxPossible);
}

// Runs of equal probabilities, one entry per chunk.
std::vector<float> runs(std::initializer_list<std::pair<int, float>> parts) {
    std::vector<float> out;
    for (const auto &[count, p] : parts)
        out.insert(out.end(), static_cast<std::size_t>(count), p);
    return out;
}

std::vector<Range> asSamples(const std::vector<VadSegment> &segments) {
    std::vector<Range> out;
    for (const VadSegment &s : segments)
        out.emplace_back(s.startSample(16000), s.endSample(16000));
    return out;
}

class VadSegmentationTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder dir;

    std::unique_ptr<VadManager> manager(float threshold, Probability probability = Probability::chunkMean) {
        SileroModelDescription description;
        description.probability = probability;
        auto model = MLModel::load(writeSileroModel(dir.path(), description, "m" + std::to_string(count_++)));
        return std::make_unique<VadManager>(
            VadConfig(threshold, false, platform::coreml::MLComputeUnits::cpuAndNeuralEngine), model);
    }

private:
    int count_ = 0;
};

} // namespace

// Every case runs twice: through the model (the chunk's mean is its probability) and from results.
TEST_F(VadSegmentationTest, SegmentsThroughTheModel) {
    struct Case {
        const char *what;
        float threshold;
        VadSegmentationConfig config;
        std::vector<float> probabilities;
        int64_t length; // samples; -1 = whole chunks
        std::vector<Range> expected;
    };
    const auto defaults = VadSegmentationConfig::defaults();
    const Case cases[] = {
        {"five speech chunks", 0.5f, serviceConfig(), runs({{5, 0.9f}}), 20480, {{0, 20480}}},
        {"one speech chunk", 0.85f, defaults, runs({{1, 0.9f}}), 4096, {{0, 4096}}},
        {"pause ends speech",
         0.5f,
         serviceConfig(),
         runs({{10, 0.9f}, {2, 0.1f}, {9, 0.9f}}),
         86016,
         {{0, 44160}, {45952, 86016}}},
        {"pause too short",
         0.5f,
         serviceConfig(),
         runs({{10, 0.9f}, {1, 0.1f}, {10, 0.9f}}),
         -1,
         {{0, 86016}}},
        {"default pause",
         0.85f,
         defaults,
         runs({{10, 0.9f}, {4, 0.1f}, {9, 0.9f}}),
         94208,
         {{0, 42560}, {55744, 94208}}},
        {"between thresholds",
         0.5f,
         serviceConfig(),
         runs({{1, 0.9f}, {3, 0.4f}, {1, 0.9f}}),
         -1,
         {{0, 20480}}},
        {"speech in the last full chunk",
         0.5f,
         serviceConfig(),
         runs({{3, 0.1f}, {1, 0.9f}}),
         16384,
         {{9088, 16384}}},
        {"speech in a short last chunk", 0.5f, serviceConfig(), runs({{3, 0.1f}, {1, 0.9f}}), 13288, {}},
        // Speech that goes on through a forced cut continues from the cut: the two segments meet. The chunk
        // at the cut once started nothing, leaving 56 ms (96 ms with 0.08 s padding) between them and the
        // word under it without its start.
        {"hard cut", 0.85f, defaults, runs({{60, 0.9f}}), 245760, {{0, 217088}, {217088, 245760}}},
        {"hard cut with less padding",
         0.85f,
         VadSegmentationConfig(0.15, 0.75, 14.0, 0.08, 0.3f, std::nullopt, 0.15f, 0.098, true),
         runs({{60, 0.9f}}),
         245760,
         {{0, 221184}, {221184, 245760}}},
        {"longest quiet pause wins",
         0.85f,
         defaults,
         runs({{20, 0.9f}, {1, 0.2f}, {20, 0.9f}, {2, 0.1f}, {20, 0.9f}}),
         258048,
         {{0, 169536}, {174528, 258048}}},
        // No pause at or below 0.3: the longest one (12288 samples at 40960) or the most recent (at 94208).
        {"longest pause of all",
         0.85f,
         defaultsWith(true),
         runs({{10, 0.9f}, {3, 0.5f}, {10, 0.9f}, {1, 0.5f}, {36, 0.9f}}),
         -1,
         {{0, 42560}, {51648, 245760}}},
        {"most recent pause",
         0.85f,
         defaultsWith(false),
         runs({{10, 0.9f}, {3, 0.5f}, {10, 0.9f}, {1, 0.5f}, {36, 0.9f}}),
         -1,
         {{0, 95808}, {96704, 245760}}},
        {"unlimited speech",
         0.85f,
         defaultsWith(true, std::numeric_limits<double>::infinity()),
         runs({{60, 0.9f}}),
         -1,
         {{0, 245760}}},
        {"silence only", 0.5f, serviceConfig(), runs({{8, 0.1f}}), -1, {}},
        {"speech too short", 0.5f, serviceConfig(), runs({{3, 0.1f}}), 12000, {}},
        // Explicit silence threshold 0.6 gives a speech threshold of 0.75: the 0.7 chunks start nothing,
        // though the detector's own threshold is 0.1.
        {"explicit thresholds",
         0.1f,
         VadSegmentationConfig(0.25, 0.25, 600, 0.2, 0.3f, 0.6f, 0.15f, 0.098, true),
         runs({{2, 0.7f}, {2, 0.8f}, {2, 0.5f}, {2, 0.8f}}),
         -1,
         {{4992, 19584}, {21376, 32768}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto vad = manager(c.threshold);
        const std::vector<float> audio = chunkAudio(c.probabilities, c.length);
        EXPECT_EQ(asSamples(vad->segmentSpeech(audio, c.config)), c.expected);

        std::vector<VadResult> results;
        for (float p : c.probabilities)
            results.emplace_back(p, p >= c.threshold, 0.0, VadState::initial());
        const auto fromResults = vad->segmentSpeech(results, static_cast<int64_t>(audio.size()), c.config);
        EXPECT_EQ(asSamples(fromResults), c.expected);
        for (std::size_t i = 0; i < fromResults.size(); ++i) {
            EXPECT_EQ(fromResults[i].startTime, static_cast<double>(c.expected[i].first) / 16000.0);
            EXPECT_EQ(fromResults[i].endTime, static_cast<double>(c.expected[i].second) / 16000.0);
        }
    }
}

TEST_F(VadSegmentationTest, ResultsEdgeCases) {
    VadManager vad(true, VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly));
    std::vector<VadResult> speech(5, VadResult(0.9f, true, 0, VadState::initial()));
    EXPECT_TRUE(vad.segmentSpeech(std::vector<VadResult>{}, 20480, serviceConfig()).empty());
    EXPECT_TRUE(vad.segmentSpeech(speech, 0, serviceConfig()).empty());
    EXPECT_TRUE(vad.segmentSpeech(speech, -5, serviceConfig()).empty());
    // More results than the audio covers: ranges never reach past the audio.
    EXPECT_EQ(asSamples(vad.segmentSpeech(speech, 5000, serviceConfig())), (std::vector<Range>{{0, 5000}}));
    // Probabilities that are not numbers start nothing and end nothing on their own; no failure.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<VadResult> odd{VadResult(nan, false, 0, {}), VadResult(0.9f, true, 0, {}),
                               VadResult(nan, false, 0, {}), VadResult(0.9f, true, 0, {})};
    EXPECT_EQ(asSamples(vad.segmentSpeech(odd, 16384, serviceConfig())), (std::vector<Range>{{896, 16384}}));
    // Speech that runs to the end of the longest count the audio may have: the padding must not wrap it.
    const int64_t longest = std::numeric_limits<int64_t>::max();
    const std::vector<VadSegment> toTheEnd = vad.segmentSpeech(speech, longest, serviceConfig());
    ASSERT_EQ(toTheEnd.size(), 1u);
    EXPECT_EQ(toTheEnd[0].startTime, 0.0);
    EXPECT_EQ(toTheEnd[0].endTime, static_cast<double>(longest) / 16000.0);
}

// A padding of inf or 1e300 s once wrapped when doubled: both segments then covered the whole recording.
TEST_F(VadSegmentationTest, DurationsPastAnyRecordingStayInRange) {
    VadManager vad(true, VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly));
    std::vector<VadResult> results;
    for (int chunk = 0; chunk < 16; ++chunk)
        results.emplace_back(chunk < 4 || chunk >= 12 ? 0.9f : 0.0f, chunk < 4 || chunk >= 12, 0,
                             VadState::initial());
    const int64_t total = 16 * VadManager::chunkSize;
    const double inf = std::numeric_limits<double>::infinity();
    for (const double padding : {1e300, inf, 1e15}) {
        SCOPED_TRACE(padding);
        const VadSegmentationConfig config(0.25, 0.25, inf, padding, 0.3f, std::nullopt, 0.15f, 0.098, true);
        const std::vector<Range> ranges = asSamples(vad.segmentSpeech(results, total, config));
        ASSERT_EQ(ranges.size(), 2u);
        // Each side takes half the pause between them.
        EXPECT_EQ(ranges[0], (Range{0, ranges[1].first}));
        EXPECT_EQ(ranges[1].second, total);
        EXPECT_NEAR(static_cast<double>(ranges[1].first), total / 2.0, 4096.0);
    }
    // A limit past any recording splits nothing, as no limit does.
    const auto limitedTo = [&](double maxSpeech) {
        return asSamples(vad.segmentSpeech(
            results, total,
            VadSegmentationConfig(0.25, 0.25, maxSpeech, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true)));
    };
    EXPECT_EQ(limitedTo(1e300), limitedTo(inf));
    EXPECT_EQ(limitedTo(1e300).size(), 2u);
}

// A NaN threshold once made every chunk silence without a word of why.
TEST_F(VadSegmentationTest, ANaNThresholdIsRefusedAndTheInfinitiesKeepTheirMeaning) {
    try {
        VadManager vad(true, VadConfig(std::numeric_limits<float>::quiet_NaN(), false,
                                       platform::coreml::MLComputeUnits::cpuOnly));
        ADD_FAILURE() << "made with a NaN threshold";
    } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find("VadConfig: defaultThreshold is nan"), std::string::npos)
            << error.what();
    }
    std::vector<VadResult> results(4, VadResult(0.9f, true, 0, VadState::initial()));
    const int64_t total = 4 * VadManager::chunkSize;
    const float inf = std::numeric_limits<float>::infinity();
    VadManager never(true, VadConfig(inf, false, platform::coreml::MLComputeUnits::cpuOnly));
    EXPECT_TRUE(never.segmentSpeech(results, total, serviceConfig()).empty());
    VadManager always(true, VadConfig(-inf, false, platform::coreml::MLComputeUnits::cpuOnly));
    EXPECT_EQ(asSamples(always.segmentSpeech(results, total, serviceConfig())),
              (std::vector<Range>{{0, total}}));
}

TEST_F(VadSegmentationTest, SegmentAudioCopiesTheSegments) {
    auto vad = manager(0.5f);
    std::vector<float> audio = chunkAudio(runs({{3, 0.1f}, {10, 0.9f}, {3, 0.1f}, {5, 0.9f}}), 84000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] += 1e-7f * static_cast<float>(i % 7);
    const auto segments = vad->segmentSpeech(audio, serviceConfig());
    const auto pieces = vad->segmentSpeechAudio(audio, serviceConfig());
    ASSERT_EQ(segments.size(), 2u);
    ASSERT_EQ(pieces.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const int64_t s = segments[i].startSample(16000), e = segments[i].endSample(16000);
        EXPECT_EQ(pieces[i], std::vector<float>(audio.begin() + s, audio.begin() + e));
    }
    EXPECT_EQ(pieces[1].size(), static_cast<std::size_t>(84000 - segments[1].startSample(16000)));
}

TEST_F(VadSegmentationTest, EnergyModelFindsTheLoudParts) {
    // 1 s silence, 2 s tone, 1 s faint noise, 1.5 s tone, 0.5 s silence.
    std::vector<float> audio;
    auto tone = [&](double seconds) {
        for (int64_t i = 0; i < static_cast<int64_t>(seconds * 16000); ++i)
            audio.push_back(
                0.5f * static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 16000.0)));
    };
    auto quiet = [&](double seconds, float level) {
        for (int64_t i = 0; i < static_cast<int64_t>(seconds * 16000); ++i)
            audio.push_back(i % 2 ? level : -level);
    };
    quiet(1.0, 0.0f);
    tone(2.0);
    quiet(1.0, 0.01f);
    tone(1.5);
    quiet(0.5, 0.0f);
    auto vad = manager(0.5f, Probability::chunkEnergy);
    const auto results = vad->processAudioSamples(audio);
    EXPECT_LT(results[1].probability, 0.01f);  // silence
    EXPECT_GT(results[8].probability, 0.99f);  // tone
    EXPECT_LT(results[13].probability, 0.01f); // faint noise

    const auto segments = vad->segmentSpeech(audio, serviceConfig());
    ASSERT_EQ(segments.size(), 2u);
    // Chunks that overlap the tone by at least a quarter count as speech; padding is 0.2 s.
    EXPECT_NEAR(segments[0].startTime, 1.0 - 0.2, 0.26);
    EXPECT_NEAR(segments[0].endTime, 3.0 + 0.2, 0.26);
    EXPECT_NEAR(segments[1].startTime, 4.0 - 0.2, 0.26);
    EXPECT_NEAR(segments[1].endTime, 5.5 + 0.2, 0.26);
    EXPECT_LT(segments[0].endTime, segments[1].startTime);

    // A NaN anywhere fails the whole segmentation with the detector's error.
    audio[50000] = std::numeric_limits<float>::quiet_NaN();
    try {
        vad->segmentSpeech(audio, serviceConfig());
        FAIL() << "expected modelProcessingFailed";
    } catch (const VadError &e) {
        EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed);
    }
}
