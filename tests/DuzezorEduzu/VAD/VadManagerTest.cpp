#include "DuzezorEduzu/VAD/VadManager.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "platform/audio/AudioError.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/WavFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>

using namespace DuzezorEduzu;
using namespace vadtest;
using platform::coreml::MLModel;

namespace {

class VadManagerTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder dir;

    std::unique_ptr<VadManager> manager(const SileroModelDescription &description = {},
                                        float threshold = 0.5f) {
        auto model = MLModel::load(writeSileroModel(dir.path(), description, "m" + std::to_string(count_++)));
        return std::make_unique<VadManager>(
            VadConfig(threshold, false, platform::coreml::MLComputeUnits::cpuAndNeuralEngine), model);
    }

    static SileroModelDescription echo() {
        SileroModelDescription description;
        description.state = StateEcho::input;
        return description;
    }

private:
    int count_ = 0;
};

std::vector<float> gentleRamp(std::size_t count, float from = 0.0f) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = from + 0.0001f * static_cast<float>(i);
    return values;
}

std::vector<float> slice(const std::vector<float> &v, std::size_t begin, std::size_t end) {
    return {v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(end)};
}

} // namespace

TEST_F(VadManagerTest, ConfigurationAndAvailability) {
    test_support::LogCapture log("VadManager");
    auto vad = manager({}, 0.5f);
    EXPECT_TRUE(vad->isAvailable());
    EXPECT_EQ(vad->currentConfig().defaultThreshold, 0.5f);
    EXPECT_EQ(vad->config(), vad->currentConfig());
    EXPECT_TRUE(log.has("VAD initialized with provided model"));

    VadManager empty(true, VadConfig::defaults());
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_EQ(empty.currentConfig(), VadConfig::defaults());
    // Empty audio never reaches the model, so even a detector without one answers.
    EXPECT_TRUE(empty.processAudioSamples({}).empty());
    EXPECT_TRUE(empty.segmentSpeech(std::vector<float>{}, VadSegmentationConfig::defaults()).empty());
    const std::vector<float> chunk(4096, 0.5f);
    try {
        empty.processChunk(chunk);
        FAIL() << "expected notInitialized";
    } catch (const VadError &e) {
        EXPECT_EQ(e.errorCase(), VadError::Case::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }
    EXPECT_THROW(empty.segmentSpeech(chunk, VadSegmentationConfig::defaults()), VadError);
}

TEST_F(VadManagerTest, ChunkProbabilityAndThreshold) {
    auto vad = manager({}, 0.5f);
    struct Case {
        float value;
        bool voice;
    } cases[] = {{0.5f, true}, {0.25f, false}, {0.75f, true}, {0.0f, false}};
    for (const Case &c : cases) {
        const VadResult r = vad->processChunk(std::vector<float>(4096, c.value));
        EXPECT_EQ(r.probability, c.value);
        EXPECT_EQ(r.isVoiceActive, c.voice) << c.value;
        EXPECT_GE(r.processingTime, 0.0);
    }
}

TEST_F(VadManagerTest, StateIsCarriedBetweenChunks) {
    auto vad = manager();
    // Without a state the zero state goes in: the carry model adds 1 and 2.
    const VadResult first = vad->processChunk(std::vector<float>(4096, 0.1f));
    EXPECT_EQ(first.outputState.hiddenState, std::vector<float>(128, 1.0f));
    EXPECT_EQ(first.outputState.cellState, std::vector<float>(128, 2.0f));

    const std::vector<float> audio = gentleRamp(3 * 4096);
    const std::vector<VadResult> results = vad->processAudioSamples(audio);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].outputState.hiddenState, std::vector<float>(128, float(i + 1)));
        EXPECT_EQ(results[i].outputState.cellState, std::vector<float>(128, float(2 * (i + 1))));
        EXPECT_EQ(results[i].outputState.context, slice(audio, (i + 1) * 4096 - 64, (i + 1) * 4096));
    }
    // An explicit state is used as given; only its first 128 values count, and short lists are zero-filled.
    VadState custom(std::vector<float>(200, 5.0f), std::vector<float>(3, 7.0f), {});
    const VadResult r = vad->processChunk(std::vector<float>(4096, 0.1f), custom);
    EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 6.0f));
    std::vector<float> cell(128, 2.0f);
    std::fill(cell.begin(), cell.begin() + 3, 9.0f);
    EXPECT_EQ(r.outputState.cellState, cell);
}

TEST_F(VadManagerTest, ModelSeesContextThenChunk) {
    auto vad = manager(echo());
    const std::vector<float> audio = gentleRamp(8193, 0.01f);
    const std::vector<VadResult> results = vad->processAudioSamples(audio);
    ASSERT_EQ(results.size(), 3u);
    // hidden = model input 0..<128: 64 samples of context, then the chunk's first 64.
    std::vector<float> expected(64, 0.0f);
    auto firstChunk = slice(audio, 0, 64);
    expected.insert(expected.end(), firstChunk.begin(), firstChunk.end());
    EXPECT_EQ(results[0].outputState.hiddenState, expected);
    expected = slice(audio, 4096 - 64, 4096 + 64);
    EXPECT_EQ(results[1].outputState.hiddenState, expected);
    // The third chunk is the one leftover sample repeated 4096 times.
    const float last = audio.back();
    expected = slice(audio, 8192 - 64, 8192);
    expected.insert(expected.end(), 64, last);
    EXPECT_EQ(results[2].outputState.hiddenState, expected);
    EXPECT_EQ(results[2].outputState.cellState, std::vector<float>(128, last));
    EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, last));
    EXPECT_NEAR(results[2].probability, last, 1e-4f); // the model sums in float
}

TEST_F(VadManagerTest, ShortLongAndEmptyChunks) {
    auto vad = manager(echo());
    // 100 samples ending in 0.3: 3996 copies of 0.3 follow.
    std::vector<float> shortChunk = gentleRamp(100);
    shortChunk.back() = 0.3f;
    VadResult r = vad->processChunk(shortChunk);
    EXPECT_EQ(r.outputState.context, std::vector<float>(64, 0.3f));
    EXPECT_EQ(r.outputState.cellState, std::vector<float>(128, 0.3f));
    EXPECT_EQ(slice(r.outputState.hiddenState, 64, 128), slice(shortChunk, 0, 64));

    // 5000 samples: only the first 4096 count.
    const std::vector<float> longChunk = gentleRamp(5000);
    r = vad->processChunk(longChunk);
    EXPECT_EQ(r.outputState.context, slice(longChunk, 4032, 4096));
    EXPECT_EQ(r.outputState.cellState, slice(longChunk, 3968, 4096));

    r = vad->processChunk({});
    EXPECT_EQ(r.probability, 0.0f);
    EXPECT_EQ(r.outputState.context, std::vector<float>(64, 0.0f));
}

TEST_F(VadManagerTest, DecoratedOutputNamesAreFound) {
    SileroModelDescription description;
    description.vadOutputName = "Identity_VAD_Output_0";
    description.hiddenOutputName = "lstm_New_Hidden_State";
    description.cellOutputName = "x_NEW_CELL_STATE_1";
    auto vad = manager(description);
    const VadResult r = vad->processChunk(std::vector<float>(4096, 0.75f));
    EXPECT_EQ(r.probability, 0.75f);
    EXPECT_EQ(r.outputState.hiddenState, std::vector<float>(128, 1.0f));
    EXPECT_EQ(r.outputState.cellState, std::vector<float>(128, 2.0f));
}

TEST_F(VadManagerTest, MissingOrBrokenOutputsFailTheStep) {
    struct Case {
        const char *what;
        SileroModelDescription description;
        std::vector<float> chunk;
        std::string log;     // the line logged before the step fails; empty when none
        std::string message; // ends the error's description
    };
    SileroModelDescription noVad, noHidden, noCell, shortHidden, renamed;
    noVad.vadOutputName.clear();
    noHidden.hiddenOutputName.clear();
    noCell.cellOutputName.clear();
    shortHidden.hiddenOutputSize = 100;
    renamed.cellOutputName = "new_cellstate"; // close, but not containing the name
    const std::vector<float> speech(4096, 0.9f);
    std::vector<float> withNaN(4096, 0.1f);
    withNaN[17] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> withInfinity(4096, std::numeric_limits<float>::infinity());
    const Case cases[] = {
        {"no vad output", noVad, speech, "No vad output found", "No VAD output"},
        {"no hidden", noHidden, speech, "No new hidden state output found", "No new hidden state output"},
        {"no cell", noCell, speech, "No new cell state output found", "No new cell state output"},
        {"renamed cell", renamed, speech, "No new cell state output found", "No new cell state output"},
        {"short hidden", shortHidden, speech, "", "New hidden state output has fewer than 128 values"},
        // The refusal names the output that held it.
        {"NaN sample", {}, withNaN, "", "VAD output is not finite: `vad_output` holds "},
        {"infinite samples", {}, withInfinity, "", "VAD output is not finite: `vad_output` holds "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::LogCapture log("VadManager");
        auto vad = manager(c.description);
        try {
            vad->processChunk(c.chunk);
            FAIL() << "expected modelProcessingFailed";
        } catch (const VadError &e) {
            EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed);
            // The step's own failure is wrapped once more by the step's catch-all.
            const std::string expected = "Model processing failed: Model processing failed: " + c.message;
            if (c.message.ends_with(" holds "))
                EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
            else
                EXPECT_EQ(std::string(e.what()), expected);
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(log.has(c.log));
        }
        EXPECT_TRUE(log.contains("Model processing failed: Model processing failed: " + c.message));
        // The same failure through the whole-audio and segmentation roads, and the detector still works.
        std::vector<float> audio(4096 * 2, 0.2f);
        audio.insert(audio.end(), c.chunk.begin(), c.chunk.end());
        EXPECT_THROW(vad->processAudioSamples(audio), VadError);
        EXPECT_THROW(vad->segmentSpeech(audio, VadSegmentationConfig::defaults()), VadError);
        EXPECT_TRUE(vad->isAvailable());
    }
    // After a failed chunk, a good one is scored normally.
    auto vad = manager();
    EXPECT_THROW(vad->processChunk(withNaN), VadError);
    EXPECT_EQ(vad->processChunk(std::vector<float>(4096, 0.25f)).probability, 0.25f);
}

TEST_F(VadManagerTest, AudioFilesAreConvertedFirst) {
    auto vad = manager();
    // 8 kHz stereo: both channels at 0.5 for 4096 frames become 8192 samples at 16 kHz.
    const std::vector<float> channel(4096, 0.5f);
    const auto path = dir / "speech.wav";
    testsupport::writeBytes(path, testsupport::wavBytes16({channel, channel}, 8000));
    const std::vector<VadResult> results = vad->process(path);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NEAR(results[1].probability, 0.5f, 0.01f);
    EXPECT_THROW(vad->process(dir / "missing.wav"), platform::audio::AudioError);
    // The sample road is the same as processAudioSamples.
    EXPECT_EQ(vad->process(std::span<const float>(channel)).size(), 1u);
}
