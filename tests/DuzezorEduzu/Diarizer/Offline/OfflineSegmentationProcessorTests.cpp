#include "DuzezorEduzu/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/Tone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using DuzezorEduzu::ArrayAudioSampleSource;
using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerConfig;
using DuzezorEduzu::OfflineSegmentationProcessor;
using DuzezorEduzu::SegmentationChunk;
using DuzezorEduzu::SegmentationOutput;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayDataType;

// Records every read, to show which samples each window takes from the recording.
class SegmentationCountingSource : public DuzezorEduzu::AudioSampleSource {
public:
    explicit SegmentationCountingSource(std::vector<float> samples) : inner_(std::move(samples)) {}
    int64_t sampleCount() const override { return inner_.sampleCount(); }
    void copySamples(float *destination, int64_t offset, int64_t count) const override {
        std::lock_guard lock(mutex_);
        reads.emplace_back(offset, count);
        inner_.copySamples(destination, offset, count);
    }
    mutable std::vector<std::pair<int64_t, int64_t>> reads;

private:
    ArrayAudioSampleSource inner_;
    mutable std::mutex mutex_;
};

// A configuration for the score model: one window of `samples` samples per second.
OfflineDiarizerConfig segmentationScoreConfig(int64_t samples) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = static_cast<int>(samples);
    config.segmentation.stepRatio = 1.0;
    return config;
}

std::vector<float> segmentationSpeakerRow(const SegmentationOutput &output, int window, int frame) {
    const auto row =
        output.speakerWeights.row(static_cast<std::size_t>(window), static_cast<std::size_t>(frame));
    return {row.begin(), row.end()};
}

// Bit for bit: every window's log-probabilities and weights, and the layout.
void expectSameSegmentation(const SegmentationOutput &actual, const SegmentationOutput &expected) {
    ASSERT_EQ(actual.numChunks, expected.numChunks);
    EXPECT_EQ(actual.numFrames, expected.numFrames);
    EXPECT_EQ(actual.chunkOffsets, expected.chunkOffsets);
    for (std::size_t w = 0; w < static_cast<std::size_t>(expected.numChunks); ++w) {
        const auto logProbs = actual.logProbs.window(w), expectedLogProbs = expected.logProbs.window(w);
        const auto weights = actual.speakerWeights.window(w),
                   expectedWeights = expected.speakerWeights.window(w);
        ASSERT_TRUE(
            std::equal(logProbs.begin(), logProbs.end(), expectedLogProbs.begin(), expectedLogProbs.end()))
            << "window " << w;
        ASSERT_TRUE(
            std::equal(weights.begin(), weights.end(), expectedWeights.begin(), expectedWeights.end()))
            << "window " << w;
    }
}

class OfflineSegmentationProcessorTest : public ::testing::Test {
protected:
    std::shared_ptr<MLModel> toneModel() {
        return MLModel::load(testsupport::writeOfflineSegmentationModel(folder.path()));
    }
    std::shared_ptr<MLModel> scoreModel(int64_t frames, int64_t classes,
                                        const std::string &output = "segments", int rank = 3) {
        return MLModel::load(testsupport::writeScoreSegmentationModel(
            folder.path(), frames, classes, output, rank, "Score" + std::to_string(++models)));
    }

    testsupport::AudioFixtureFolder folder;
    int models = 0;
};

TEST_F(OfflineSegmentationProcessorTest, TenSecondsOfTwoSpeakersGiveFivePaddedWindowsDecodedPerFrame) {
    test_support::LogCapture log("OfflineSegmentation");
    // A for 4 s, silence for 2 s, B for 4 s.
    const auto audio = testsupport::makeSpeakerTurns({{1, 4.0}, {0, 2.0}, {2, 4.0}});
    ASSERT_EQ(audio.size(), 160000u);
    ArrayAudioSampleSource source(audio);
    OfflineSegmentationProcessor processor;
    std::vector<SegmentationChunk> handed;
    const auto output = processor.process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig(),
                                          [&](const SegmentationChunk &chunk) {
                                              handed.push_back(chunk);
                                              return SegmentationChunk::ChunkContinuation::proceed;
                                          }, {});

    EXPECT_EQ(output.numChunks, 5);
    EXPECT_EQ(output.numFrames, 589);
    EXPECT_EQ(output.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / 589.0);
    EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8}));
    ASSERT_EQ(handed.size(), 5u);
    for (int w = 0; w < 5; ++w) {
        EXPECT_EQ(handed[static_cast<std::size_t>(w)].chunkIndex, w);
        const auto handedRows = handed[static_cast<std::size_t>(w)].speakerWeights.window(0);
        const auto keptRows = output.speakerWeights.window(static_cast<std::size_t>(w));
        EXPECT_TRUE(std::equal(handedRows.begin(), handedRows.end(), keptRows.begin(), keptRows.end()));
    }
    // Frame k of a window hears samples start + 271k ... + 399.
    const std::vector<float> a{1, 0, 0}, b{0, 1, 0}, none{0, 0, 0};
    struct SegmentationFrameCase {
        int window, frame;
        std::vector<float> expected;
    };
    const std::vector<SegmentationFrameCase> frames{
        {0, 10, a},     {0, 200, a}, {0, 300, none}, {0, 400, b},    {0, 580, b},    {1, 100, a},
        {1, 200, none}, {1, 300, b}, {4, 50, b},     {4, 300, none}, {4, 588, none},
    };
    for (const auto &c : frames)
        EXPECT_EQ(segmentationSpeakerRow(output, c.window, c.frame), c.expected)
            << "window " << c.window << " frame " << c.frame;
    // Log-probabilities of a frame sum to one.
    double total = 0;
    for (float logp : output.logProbs.row(0, 10))
        total += std::exp(static_cast<double>(logp));
    EXPECT_NEAR(total, 1.0, 1e-5);

    EXPECT_FALSE(log.startingWith("Chunk 0 speaker frame counts: [").empty());
    EXPECT_FALSE(log.startingWith("Segmentation histogram: speechFrames=").empty());
    EXPECT_FALSE(log.startingWith("Segmentation timings: windows=5 prepareTotal=").empty());
}

TEST_F(OfflineSegmentationProcessorTest, OneSampleGivesOneWindowOfThatSampleAndZeros) {
    ArrayAudioSampleSource source({0.7f});
    OfflineSegmentationProcessor processor;
    const auto output = processor.process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig(), {}, {});
    EXPECT_EQ(output.numChunks, 1);
    auto batch = processor.memoryOptimizer->getPooledBuffer("offline_segmentation_audio_1_160000",
                                                            {1, 1, 160000}, MLMultiArrayDataType::Float32);
    const auto values = batch->toFloatVector();
    EXPECT_FLOAT_EQ(values[0], 0.7f);
    EXPECT_EQ(std::count(values.begin() + 1, values.end(), 0.0f), 159999);
}

TEST_F(OfflineSegmentationProcessorTest, ThirtyThreeWindowsRunAsBatchesOfThirtyTwoAndOne) {
    // Speaker A throughout; the pooled batch arrays keep what the last call sent.
    const auto audio = testsupport::makeTone(testsupport::offlineSpeakerAHz, 16000, 32 * 32000 + 1);
    ArrayAudioSampleSource source(audio);
    OfflineSegmentationProcessor processor;
    const auto output = processor.process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig(), {}, {});
    EXPECT_EQ(output.numChunks, 33);
    EXPECT_EQ(output.chunkOffsets.back(), 64.0);

    auto full = processor.memoryOptimizer->getPooledBuffer("offline_segmentation_audio_32_160000",
                                                           {32, 1, 160000}, MLMultiArrayDataType::Float32);
    auto last = processor.memoryOptimizer->getPooledBuffer("offline_segmentation_audio_1_160000",
                                                           {1, 1, 160000}, MLMultiArrayDataType::Float32);
    // Row 31 of the full batch is the window at 992000 s... samples: the rolling buffer must match a fresh
    // read.
    for (int64_t i : {int64_t{0}, int64_t{31999}, int64_t{32000}, int64_t{32001}, int64_t{159999}}) {
        const float expected = 992000 + i < static_cast<int64_t>(audio.size())
                                   ? audio[static_cast<std::size_t>(992000 + i)]
                                   : 0.0f;
        EXPECT_EQ(full->value({31, 0, i}), expected) << i;
    }
    EXPECT_EQ(last->value({0, 0, 0}), audio.back());
    EXPECT_EQ(last->value({0, 0, 1}), 0.0);
    EXPECT_EQ(segmentationSpeakerRow(output, 31, 10), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(segmentationSpeakerRow(output, 32, 10), (std::vector<float>{0, 0, 0}));
}

TEST_F(OfflineSegmentationProcessorTest, EveryBatchRowHoldsItsWholeWindowAcrossBatches) {
    // 65 windows: the last batch's rows take their shared samples from the batch before.
    std::vector<float> audio(64 * 32000 + 5000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(i % 100003) + 0.5f;
    ArrayAudioSampleSource source(audio);
    OfflineSegmentationProcessor processor;
    const auto output = processor.process(source, *toneModel(), OfflineDiarizerConfig::defaultConfig(), {}, {});
    ASSERT_EQ(output.numChunks, 65);
    const auto expectRows = [&](const char *key, int64_t rows, int64_t firstWindow) {
        SCOPED_TRACE(key);
        auto batch =
            processor.memoryOptimizer->getPooledBuffer(key, {rows, 1, 160000}, MLMultiArrayDataType::Float32);
        const float *data = batch->dataPointer<float>();
        for (int64_t row = 0; row < rows; ++row)
            for (int64_t i = 0; i < 160000; ++i) {
                const auto at = static_cast<std::size_t>((firstWindow + row) * 32000 + i);
                ASSERT_EQ(data[row * batch->strides()[0] + i], at < audio.size() ? audio[at] : 0.0f)
                    << "row " << row << " sample " << i;
            }
    };
    expectRows("offline_segmentation_audio_32_160000", 32, 32);
    expectRows("offline_segmentation_audio_1_160000", 1, 64);
}

TEST_F(OfflineSegmentationProcessorTest, ARecordingInMemoryDecodesAsOneReadThroughCopies) {
    // The score model's outputs are its inputs, so every sample of every window reaches the result.
    // 40-sample windows 10 apart over 787 samples: two batches of whole windows read where they lie,
    // then one of the last whole windows and the four cut ones, copied. Some scores are -100, far
    // below the rest.
    const int64_t frames = 5, classes = 8, samples = frames * classes;
    std::vector<float> audio(787);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = i % 13 == 4 ? -100.0f : static_cast<float>((i * 7919) % 1009) / 97.0f - 5.0f;
    auto config = segmentationScoreConfig(samples);
    config.segmentation.stepRatio = 0.25;
    const auto model = scoreModel(frames, classes);
    for (bool warmPool : {false, true}) {
        SCOPED_TRACE(warmPool ? "a processor whose pool holds earlier batches" : "a fresh processor");
        OfflineSegmentationProcessor processor;
        if (warmPool) {
            SegmentationCountingSource warm(std::vector<float>(audio.size(), 3.0f));
            processor.process(warm, *model, config, {}, {});
        }
        ArrayAudioSampleSource inMemory(audio);
        SegmentationCountingSource readThrough(audio);
        const auto inPlace = processor.process(inMemory, *model, config, {}, {});
        const auto copied = processor.process(readThrough, *model, config, {}, {});
        ASSERT_EQ(inPlace.numChunks, 79);
        expectSameSegmentation(inPlace, copied);
    }
}

TEST_F(OfflineSegmentationProcessorTest, EachWindowReadsOnlyTheSamplesItDoesNotShareWithThePreviousOne) {
    struct SegmentationReadCase {
        double stepRatio;
        std::vector<std::pair<int64_t, int64_t>> reads;
    };
    const std::vector<SegmentationReadCase> cases{
        {0.2,
         {{0, 160000},
          {160000, 32000},
          {192000, 32000},
          {224000, 32000},
          {256000, 32000},
          {288000, 32000},
          {320000, 32000},
          {352000, 32000},
          {384000, 16000}}},
        {1.0, {{0, 160000}, {160000, 160000}, {320000, 80000}}},
    };
    auto model = toneModel();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stepRatio);
        SegmentationCountingSource source(std::vector<float>(400000, 0.25f));
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.segmentation.stepRatio = c.stepRatio;
        const auto output = OfflineSegmentationProcessor().process(source, *model, config, {}, {});
        EXPECT_EQ(source.reads, c.reads);
        EXPECT_EQ(output.numChunks, c.stepRatio == 1.0 ? 3 : 13);
    }
}

TEST_F(OfflineSegmentationProcessorTest, DecodesTheStrictlyHighestClassThroughThePowerset) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct SegmentationDecodeCase {
        const char *name;
        std::vector<float> scores;
        std::vector<float> weights;
        bool tooManyClasses;
    };
    const std::vector<SegmentationDecodeCase> cases{
        {"tie keeps the lower class", {0, 5, 5, 0, 0, 0, 0, 0}, {1, 0, 0}, false},
        // A score that is no number would never win a frame: the model's output is refused.
        {"NaN is refused", {nan, 1, nan, 0, 0, 0, 0, 0}, {}, false},
        {"all NaN is refused", {nan, nan, nan, nan, nan, nan, nan, nan}, {}, false},
        // No class with any probability: every log-probability of the frame would be NaN.
        {"all -inf is refused", {-inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf}, {}, false},
        {"one class above -inf decodes", {-inf, -inf, 0, -inf, -inf, -inf, -inf, -inf}, {0, 1, 0}, false},
        {"class 7 is all three", {0, 0, 0, 0, 0, 0, 0, 9}, {1, 1, 1}, false},
        {"seven classes", {0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}, false},
        {"nine classes clamp class 8 to 7", {0, 0, 0, 0, 0, 0, 0, 0, 9}, {1, 1, 1}, true},
        {"-FLT_MAX never beats the start",
         {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX},
         {0, 0, 0},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("OfflineSegmentation");
        const auto classes = static_cast<int64_t>(c.scores.size());
        ArrayAudioSampleSource source(c.scores);
        if (c.weights.empty()) {
            EXPECT_THAT([&] {
                OfflineSegmentationProcessor().process(source, *scoreModel(1, classes),
                                                       segmentationScoreConfig(classes), {}, {});
            },
                        testing::ThrowsMessage<std::exception>(testing::HasSubstr(
                            std::isnan(c.scores[0]) ? "`segments` holds nan" : "`segments` holds -inf in every class")));
            continue;
        }
        const auto output = OfflineSegmentationProcessor().process(source, *scoreModel(1, classes),
                                                                   segmentationScoreConfig(classes), {}, {});
        ASSERT_EQ(output.numChunks, 1);
        EXPECT_EQ(segmentationSpeakerRow(output, 0, 0), c.weights);
        EXPECT_EQ(log.has("Segmentation model returned 9 classes but only 8 powerset entries available"),
                  c.tooManyClasses);
    }
}

TEST_F(OfflineSegmentationProcessorTest, WindowsNotAMultipleOfSixteenDecodeLikeADenseCopy) {
    // 3 frames × 7 classes = 21 samples a window: the pooled rows are padded to 32 elements.
    const int64_t frames = 3, classes = 7, samples = frames * classes, windows = 5;
    std::vector<float> audio(static_cast<std::size_t>(samples * windows));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>((i * 37) % 11) - 5.0f;
    ArrayAudioSampleSource source(audio);
    const auto output = OfflineSegmentationProcessor().process(source, *scoreModel(frames, classes),
                                                               segmentationScoreConfig(samples), {}, {});
    ASSERT_EQ(output.numChunks, windows);
    const std::vector<std::vector<int>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};
    for (int64_t w = 0; w < windows; ++w)
        for (int64_t f = 0; f < frames; ++f) {
            const float *x = audio.data() + w * samples + f * classes;
            int winner = 0;
            for (int c = 1; c < classes; ++c)
                if (x[c] > x[winner])
                    winner = c;
            std::vector<float> expected(3, 0.0f);
            for (int speaker : powerset[static_cast<std::size_t>(winner)])
                expected[static_cast<std::size_t>(speaker)] = 1.0f;
            EXPECT_EQ(segmentationSpeakerRow(output, static_cast<int>(w), static_cast<int>(f)), expected)
                << "window " << w << " frame " << f;
            const auto logRow = output.logProbs.row(static_cast<std::size_t>(w), static_cast<std::size_t>(f));
            EXPECT_FLOAT_EQ(logRow[1] - logRow[0], x[1] - x[0]);
        }
}

TEST_F(OfflineSegmentationProcessorTest, AStopAnswerEndsOnlyTheHandOff) {
    ArrayAudioSampleSource source(std::vector<float>(5 * 32, 0.0f));
    int calls = 0;
    const auto output = OfflineSegmentationProcessor().process(
        source, *scoreModel(4, 8), segmentationScoreConfig(32), [&](const SegmentationChunk &) {
            ++calls;
            return SegmentationChunk::ChunkContinuation::stop;
        }, {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(output.numChunks, 5);
    EXPECT_EQ(output.speakerWeights.size(), 5u);
}

TEST_F(OfflineSegmentationProcessorTest, FindsTheOutputByNameThenByTypeAndRefusesOtherRanks) {
    struct SegmentationOutputCase {
        std::string outputName;
        int rank;
        std::string error; // empty: decodes
    };
    const std::vector<SegmentationOutputCase> cases{
        {"log_probs", 3, ""},
        {"scores", 3, ""},
        {"segments", 2, ""},
        {"segments", 1, "Processing failed: Unexpected segmentation output `segments` shape [32]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outputName + " rank " + std::to_string(c.rank));
        std::vector<float> audio(32, 0.0f);
        audio[1] = 4; // frame 0: speaker 0
        ArrayAudioSampleSource source(audio);
        auto model = scoreModel(4, 8, c.outputName, c.rank);
        if (c.error.empty()) {
            const auto output =
                OfflineSegmentationProcessor().process(source, *model, segmentationScoreConfig(32), {}, {});
            EXPECT_EQ(segmentationSpeakerRow(output, 0, 0), (std::vector<float>{1, 0, 0}));
        } else {
            try {
                OfflineSegmentationProcessor().process(source, *model, segmentationScoreConfig(32), {}, {});
                ADD_FAILURE() << "no error";
            } catch (const OfflineDiarizationError &error) {
                EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
    }
}

TEST_F(OfflineSegmentationProcessorTest, EmptyRecordingAndCancellationStopBeforeAnyWindow) {
    ArrayAudioSampleSource empty(std::vector<float>{});
    auto model = scoreModel(4, 8);
    try {
        OfflineSegmentationProcessor().process(empty, *model, segmentationScoreConfig(32), {}, {});
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(std::string(error.what()), "No speech detected in audio");
    }

    ArrayAudioSampleSource source(std::vector<float>(64, 0.0f));
    std::stop_source stop;
    stop.request_stop();
    int calls = 0;
    EXPECT_THROW(OfflineSegmentationProcessor().process(
                     source, *model, segmentationScoreConfig(32),
                     [&](const SegmentationChunk &) {
                         ++calls;
                         return SegmentationChunk::ChunkContinuation::proceed;
                     },
                     stop.get_token()),
                 DuzezorEduzu::CancellationError);
    EXPECT_EQ(calls, 0);
}

TEST_F(OfflineSegmentationProcessorTest, ParallelRecordingsOfEqualLengthGiveTheirSoloResults) {
    // Equal lengths make equal batches, the case in which both runs ask the pool for one key.
    const auto first = testsupport::makeSpeakerTurns({{1, 12.0}, {0, 6.0}, {2, 12.0}, {3, 10.0}});
    const auto second = testsupport::makeSpeakerTurns({{2, 8.0}, {1, 16.0}, {0, 4.0}, {2, 12.0}});
    ASSERT_EQ(first.size(), second.size());
    ArrayAudioSampleSource firstSource(first), secondSource(second);
    const auto model = toneModel();
    const auto config = OfflineDiarizerConfig::defaultConfig();
    OfflineSegmentationProcessor processor;
    const auto firstSolo = processor.process(firstSource, *model, config, {}, {});
    const auto secondSolo = processor.process(secondSource, *model, config, {}, {});
    ASSERT_EQ(firstSolo.numChunks, 20);

    const OfflineSegmentationProcessor copy = processor; // shares the pool
    for (const OfflineSegmentationProcessor *other : {&std::as_const(processor), &copy}) {
        SCOPED_TRACE(other == &processor ? "one processor" : "a processor and its copy");
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            SegmentationOutput firstResult, secondResult;
            {
                std::jthread worker([&] { secondResult = other->process(secondSource, *model, config, {}, {}); });
                firstResult = processor.process(firstSource, *model, config, {}, {});
            }
            expectSameSegmentation(firstResult, firstSolo);
            expectSameSegmentation(secondResult, secondSolo);
            if (HasFailure())
                return;
        }
    }
}

} // namespace
