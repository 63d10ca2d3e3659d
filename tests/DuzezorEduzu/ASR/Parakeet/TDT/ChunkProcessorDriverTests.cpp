// The chunked transcription driver over a scripted decode: scheduling, ordering, failures, cancellation,
// the worker pool, the chunk window and the chunk decode.

#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ChunkProcessorTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ScriptedChunkDecoder.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>

namespace DuzezorEduzu {
namespace {

using namespace ChunkProcessorTestSupport;

// 600,000 samples of silence: four chunks, whose starts the layout puts at 0, 143,360, 350,720, 558,080.
constexpr std::int64_t kFourChunks = 600'000;
constexpr int kChunkCount = 4;

class ChunkProcessorDriverTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    std::unique_ptr<AsrManager> manager(int concurrency = 4) {
        ASRConfig config = ASRConfig::defaults();
        config.parallelChunkConcurrency = concurrency;
        return std::make_unique<AsrManager>(config, tokencoded::buildModelSet(folder_.path(), {}));
    }

    ChunkProcessor scripted(std::int64_t samples) {
        ChunkProcessor processor = processorOver(std::vector<float>(static_cast<std::size_t>(samples), 0.0f));
        processor.modelCalls = decoder_.modelCalls();
        return processor;
    }

    testsupport::AudioFixtureFolder folder_;
    ScriptedChunkDecoder decoder_;
};

std::vector<std::int64_t> idsOf(const ASRResult &result) {
    std::vector<std::int64_t> ids;
    for (const TokenTiming &t : *result.tokenTimings)
        ids.push_back(t.tokenId);
    return ids;
}

std::vector<std::int64_t> idsOf(const std::map<std::int64_t, std::int64_t> &timeline) {
    std::vector<std::int64_t> ids;
    for (const auto &[frame, id] : timeline)
        ids.push_back(id);
    return ids;
}

// Rank of a call's window among all calls, by where the window starts.
std::size_t rankOf(const ScriptedCall &call, const std::vector<ScriptedCall> &all) {
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const ScriptedCall &other) {
        return other.arguments.globalFrameOffset < call.arguments.globalFrameOffset;
    }));
}

} // namespace

TEST_F(ChunkProcessorDriverTest, ChunksFinishingInAnyOrderStillMergeInChunkOrder) {
    auto asr = manager(4);
    decoder_.timeline = cyclingTimeline(10, 460);
    const std::vector<std::vector<std::size_t>> orders{{3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2}};
    for (const std::vector<std::size_t> &order : orders) {
        ScriptedChunkDecoder decoder;
        decoder.timeline = decoder_.timeline;
        // Every chunk waits until all four are decoding, then they end in the given order of chunk ranks.
        decoder.beforeAnswer = [&](const ScriptedCall &call, std::size_t, const std::stop_token &stop) {
            std::size_t myTurn = 0;
            ASSERT_TRUE(decoder.waitFor(
                [&](const std::vector<ScriptedCall> &calls, int) {
                    if (calls.size() < kChunkCount)
                        return false;
                    myTurn = static_cast<std::size_t>(
                        std::find(order.begin(), order.end(), rankOf(call, calls)) - order.begin());
                    return true;
                },
                stop));
            ASSERT_TRUE(decoder.waitFor(
                [&](const auto &, int finished) { return finished == static_cast<int>(myTurn); }, stop));
        };
        ChunkProcessor processor = processorOver(std::vector<float>(kFourChunks, 0.0f));
        processor.modelCalls = decoder.modelCalls();
        const ASRResult result = processor.process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
        EXPECT_EQ(idsOf(result), idsOf(decoder.timeline)) << order[0] << order[1] << order[2] << order[3];
        EXPECT_EQ(decoder.calls().size(), static_cast<std::size_t>(kChunkCount));
        EXPECT_EQ(decoder.mostActiveAtOnce(), kChunkCount);
    }
}

TEST_F(ChunkProcessorDriverTest, AFailingChunkEndsTheRunOnceEveryOtherChunkTaskHasEnded) {
    auto asr = manager(4);
    struct Case {
        const char *name;
        std::string expected;
        std::function<void(ChunkProcessor &, ScriptedChunkDecoder &)> inject;
    };
    const Case cases[] = {
        {"model error", "model exploded",
         [](ChunkProcessor &, ScriptedChunkDecoder &d) {
             d.beforeAnswer = [&d](const ScriptedCall &call, std::size_t, const std::stop_token &stop) {
                 if (call.arguments.globalFrameOffset == 112) // the second chunk
                     throw ASRError::processingFailed("model exploded");
                 d.holdUntilStopped(stop);
             };
         }},
        {"misaligned decode", "Token, timestamp, and confidence arrays are misaligned",
         [](ChunkProcessor &, ScriptedChunkDecoder &d) {
             d.beforeAnswer = [&d](const ScriptedCall &call, std::size_t, const std::stop_token &stop) {
                 if (call.arguments.globalFrameOffset != 112)
                     d.holdUntilStopped(stop);
             };
             d.answer = [](const ScriptedCall &) {
                 InferenceResult r;
                 r.encoderSequenceLength = 187;
                 r.hypothesis.ySequence = {1, 2, 3};
                 r.hypothesis.timestamps = {120, 121};
                 r.hypothesis.tokenConfidences = {0.9f, 0.9f, 0.9f};
                 return r;
             };
         }},
        {"decoder state allocation", "Failed to allocate decoder state: out of memory",
         [](ChunkProcessor &p, ScriptedChunkDecoder &d) {
             auto made = std::make_shared<std::atomic<int>>(0);
             p.modelCalls.makeDecoderState = [made](int layers) {
                 if (++*made == 2)
                     throw ASRError::processingFailed("Failed to allocate decoder state: out of memory");
                 return TdtDecoderState::make(layers);
             };
             d.beforeAnswer = [&d](const ScriptedCall &, std::size_t, const std::stop_token &stop) {
                 d.holdUntilStopped(stop);
             };
         }},
    };
    for (const Case &c : cases) {
        ScriptedChunkDecoder decoder;
        ChunkProcessor processor = processorOver(std::vector<float>(kFourChunks, 0.0f));
        processor.modelCalls = decoder.modelCalls();
        c.inject(processor, decoder);
        try {
            processor.process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
            ADD_FAILURE() << c.name << ": the run succeeded";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.message(), c.expected) << c.name;
        }
        EXPECT_EQ(decoder.active(), 0) << c.name << ": a chunk task outlived the run";
        EXPECT_EQ(decoder.finished(), static_cast<int>(decoder.calls().size())) << c.name;
    }
}

TEST_F(ChunkProcessorDriverTest, CancellingWhileEveryWorkerIsBusyEndsAfterTheRunningTasks) {
    auto asr = manager(4);
    decoder_.beforeAnswer = [this](const ScriptedCall &, std::size_t, const std::stop_token &stop) {
        decoder_.holdUntilStopped(stop);
    };
    const ChunkProcessor processor = scripted(kFourChunks);
    std::stop_source caller;
    std::exception_ptr error;
    int activeAtReturn = -1;
    std::thread run([&] {
        try {
            processor.process(*asr, ChunkProcessor::Clock::now(), {}, std::nullopt, caller.get_token());
        } catch (...) {
            error = std::current_exception();
        }
        activeAtReturn = decoder_.active();
    });
    EXPECT_TRUE(decoder_.waitFor([](const auto &calls, int) { return calls.size() == kChunkCount; }))
        << "the four workers never got busy";
    caller.request_stop();
    run.join();
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_EQ(activeAtReturn, 0);
}

TEST_F(ChunkProcessorDriverTest, WorkerPoolSizes) {
    struct Case {
        int concurrency;
        std::size_t workers;
        bool logged;
    };
    for (const Case c : {Case{0, 1, false}, Case{1, 1, false}, Case{-3, 1, false}, Case{4, 4, true}}) {
        auto asr = manager(c.concurrency);
        test_support::LogCapture log("ChunkProcessor");
        ScriptedChunkDecoder decoder;
        decoder.timeline = cyclingTimeline(10, 460);
        // Each chunk waits until as many chunks are decoding as the pool can hold.
        decoder.beforeAnswer = [&](const ScriptedCall &, std::size_t, const std::stop_token &stop) {
            ASSERT_TRUE(decoder.waitFor(
                [&](const std::vector<ScriptedCall> &calls, int finished) {
                    return calls.size() - static_cast<std::size_t>(finished) >= c.workers ||
                           calls.size() == kChunkCount;
                },
                stop));
        };
        ChunkProcessor processor = processorOver(std::vector<float>(kFourChunks, 0.0f));
        processor.modelCalls = decoder.modelCalls();
        EXPECT_EQ(idsOf(processor.process(*asr, ChunkProcessor::Clock::now(), {}, {}, {})), idsOf(decoder.timeline));
        std::set<AsrManager *> workers;
        for (const ScriptedCall &call : decoder.calls())
            workers.insert(call.worker);
        EXPECT_EQ(workers.size(), c.workers) << c.concurrency;
        EXPECT_TRUE(workers.count(asr.get()) > 0) << "worker 0 is the calling recogniser";
        EXPECT_EQ(log.has("ChunkProcessor using worker pool of size 4"), c.logged) << c.concurrency;
    }
    // No pool without models to share, nor for a count below 1.
    AsrManager empty;
    const ChunkProcessor processor = scripted(1000);
    EXPECT_FALSE(processor.makeWorkerPool(empty, 4).has_value());
    auto loaded = manager();
    EXPECT_FALSE(processor.makeWorkerPool(*loaded, 0).has_value());
    EXPECT_EQ(processor.makeWorkerPool(*loaded, 4)->size(), 4u);
}

// A clone is a whole recogniser (its own buffers, its own prewarmed arrays): a pool asked for many more
// workers than the recording has chunks makes only those its chunks use, and the dual-decode road, which
// decodes on one recogniser, makes none.
TEST_F(ChunkProcessorDriverTest, APoolMakesOnlyTheClonesItsChunksUse) {
    struct Case {
        const char *name;
        int concurrency;
        bool dualDecode;
        long clones;
    };
    for (const Case c : {Case{"pool of 4", 4, false, 3}, Case{"pool of 500", 500, false, 3},
                         Case{"dual decode", 500, true, 0}}) {
        ASRConfig config = ASRConfig::defaults();
        config.parallelChunkConcurrency = c.concurrency;
        config.dualDecodeArbitration = c.dualDecode;
        AsrManager asr(config, tokencoded::buildModelSet(folder_.path() / c.name, {}));
        // Every recogniser that holds the model set holds the same number of references to its preprocessor.
        const auto preprocessor = asr.asrModels()->preprocessor();
        const long alone = preprocessor.use_count();
        const long perRecogniser = [&] {
            const auto clone = asr.makeWorkerClone();
            return preprocessor.use_count() - alone;
        }();
        ScriptedChunkDecoder decoder;
        decoder.timeline = cyclingTimeline(10, 460);
        std::mutex mutex;
        long mostClones = 0;
        decoder.beforeAnswer = [&](const ScriptedCall &, std::size_t, const std::stop_token &) {
            std::lock_guard lock(mutex);
            mostClones = std::max(mostClones, (preprocessor.use_count() - alone) / perRecogniser);
        };
        ChunkProcessor processor = processorOver(std::vector<float>(kFourChunks, 0.0f));
        processor.modelCalls = decoder.modelCalls();
        EXPECT_EQ(idsOf(processor.process(asr, ChunkProcessor::Clock::now(), {}, {}, {})), idsOf(decoder.timeline))
            << c.name;
        EXPECT_EQ(mostClones, c.clones) << c.name;
        EXPECT_EQ(preprocessor.use_count(), alone) << c.name << ": no clone outlives the run";
    }
}

TEST_F(ChunkProcessorDriverTest, EmptyAudioOneChunkAndSilentChunks) {
    auto asr = manager(4);
    {
        // No chunk at all.
        const ASRResult result = scripted(0).process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
        EXPECT_EQ(result.text, "");
        EXPECT_FLOAT_EQ(result.confidence, 0.1f);
        ASSERT_TRUE(result.tokenTimings.has_value());
        EXPECT_TRUE(result.tokenTimings->empty());
        EXPECT_DOUBLE_EQ(result.duration, 0.0);
        EXPECT_TRUE(decoder_.calls().empty());
        EXPECT_FALSE(result.performanceMetrics.has_value());
    }
    {
        // One chunk: its timestamps are only made to rise; nothing is merged or dropped.
        decoder_.answer = [](const ScriptedCall &) {
            InferenceResult r;
            r.encoderSequenceLength = 79;
            r.hypothesis.ySequence = {1, 2, 3};
            r.hypothesis.timestamps = {20, 14, 30};
            r.hypothesis.tokenConfidences = {0.8f, 0.9f, 1.0f};
            r.hypothesis.tokenDurations = {1, 1, 1};
            return r;
        };
        const ASRResult result = scripted(100'000).process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
        EXPECT_EQ(decoder_.calls().size(), 1u);
        EXPECT_EQ(result.text, "hello wor");
        EXPECT_DOUBLE_EQ(result.duration, 100'000.0 / 16000);
        ASSERT_EQ(result.tokenTimings->size(), 3u);
        EXPECT_NEAR((*result.tokenTimings)[0].startTime, 19 * 0.08, 1e-9);
        EXPECT_NEAR((*result.tokenTimings)[1].startTime, 19 * 0.08, 1e-9);
        EXPECT_NEAR((*result.tokenTimings)[2].startTime, 29 * 0.08, 1e-9);
        EXPECT_NEAR(result.confidence, 0.9f, 1e-6);
    }
    {
        // Four chunks that hear nothing.
        ScriptedChunkDecoder silent;
        ChunkProcessor processor = processorOver(std::vector<float>(kFourChunks, 0.0f));
        processor.modelCalls = silent.modelCalls();
        const ASRResult result = processor.process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
        EXPECT_EQ(silent.calls().size(), static_cast<std::size_t>(kChunkCount));
        EXPECT_EQ(result.text, "");
        EXPECT_FLOAT_EQ(result.confidence, 0.1f);
        EXPECT_TRUE(result.tokenTimings->empty());
    }
}

// A recording read chunk by chunk is only checked where it is read: a tail that is not numbers after the
// last speech must still be read, and refused, rather than cut off as silence.
TEST_F(ChunkProcessorDriverTest, SamplesThatAreNotNumbersAfterTheSpeechAreRefused) {
    auto asr = manager(1);
    std::vector<float> samples = testsupport::makeTone(440, 16000, 60'000, 0.3f);
    samples.resize(100'000, std::numeric_limits<float>::quiet_NaN());
    ChunkProcessor processor = processorOver(samples);
    processor.modelCalls = decoder_.modelCalls();
    try {
        processor.process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(e.message(), "Audio samples must be finite numbers");
    }
    EXPECT_TRUE(decoder_.calls().empty());
}

TEST_F(ChunkProcessorDriverTest, ProgressRisesWithEachScheduledChunkAndTheLastReportsNothing) {
    auto asr = manager(1);
    std::vector<double> fractions;
    const ChunkProcessor processor = scripted(kFourChunks);
    processor.process(*asr, ChunkProcessor::Clock::now(), [&](double f) { fractions.push_back(f); }, {}, {});
    // Chunk ends 239,360, 382,720 and 590,080 of 600,000.
    ASSERT_EQ(fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(fractions[0], 239'360.0 / 600'000);
    EXPECT_DOUBLE_EQ(fractions[1], 382'720.0 / 600'000);
    EXPECT_DOUBLE_EQ(fractions[2], 590'080.0 / 600'000);
}

TEST_F(ChunkProcessorDriverTest, ChunkWindows) {
    using Decision = ChunkProcessor::ChunkStartDecision;
    using Layout = ChunkProcessor::ChunkLayout;
    const Layout noContext{239'360, 207'360, 0, 0};
    const Layout melContext{238'080, 206'080, 1280, 0};
    const Layout warmup{239'360, 207'360, 0, 8960};
    struct Case {
        const char *name;
        std::int64_t total, start, index;
        Decision decision;
        Layout layout;
        std::int64_t speechEnd;
        bool trim;
        std::optional<ChunkProcessor::ChunkWindow> expected;
    };
    const Case cases[] = {
        {"first chunk, warm-up asked",
         2'000'000,
         0,
         0,
         {0, true},
         warmup,
         2'000'000,
         true,
         ChunkProcessor::ChunkWindow{0, 239'360, 239'360, 0, 239'360, 0, 0, std::nullopt, false}},
        {"first chunk, mel context",
         2'000'000,
         0,
         0,
         {0, false},
         melContext,
         2'000'000,
         false,
         ChunkProcessor::ChunkWindow{0, 238'080, 238'080, 0, 238'080, 0, 0, std::nullopt, false}},
        {"mel context",
         2'000'000,
         206'080,
         1,
         {206'080, false},
         melContext,
         2'000'000,
         false,
         ChunkProcessor::ChunkWindow{0, 444'160, 444'160, 204'800, 444'160, 1280, 161, std::nullopt, false}},
        {"warm-up prefix",
         2'000'000,
         414'720,
         2,
         {414'720, true},
         warmup,
         2'000'000,
         true,
         ChunkProcessor::ChunkWindow{8960, 645'120, 645'120, 405'760, 645'120, 0, 317, 324, false}},
        {"end fill short of the end",
         2'200'000,
         2'073'600,
         10,
         {2'073'600, false},
         noContext,
         2'173'600,
         true,
         ChunkProcessor::ChunkWindow{138'240, 2'174'720, 2'174'720, 1'935'360, 2'174'720, 0, 1512, 1620,
                                     false}},
        {"last chunk cut at the speech end",
         2'100'500,
         2'000'000,
         9,
         {2'000'000, false},
         noContext,
         2'100'000,
         true,
         ChunkProcessor::ChunkWindow{138'240, 2'101'120, 2'100'500, 1'861'760, 2'100'000, 0, 1454, 1562,
                                     true}},
        {"end of the recording, no trim",
         1'000'000,
         900'000,
         4,
         {900'000, false},
         noContext,
         1'000'000,
         false,
         ChunkProcessor::ChunkWindow{0, 1'139'360, 1'000'000, 900'000, 1'000'000, 0, 703, std::nullopt,
                                     true}},
        {"start after the speech end",
         2'200'000,
         2'180'000,
         11,
         {2'180'000, false},
         noContext,
         2'173'600,
         true,
         std::nullopt},
        {"start at the end",
         1'000'000,
         1'000'000,
         5,
         {1'000'000, false},
         noContext,
         1'000'000,
         false,
         std::nullopt},
    };
    for (const Case &c : cases) {
        ChunkProcessor processor = processorOver({});
        processor.totalSamples = c.total;
        EXPECT_EQ(processor.chunkWindow(c.start, c.index, c.decision, c.layout, c.speechEnd, c.trim),
                  c.expected)
            << c.name;
    }
}

TEST_F(ChunkProcessorDriverTest, ChunkDecode) {
    auto asr = manager(1);
    const ChunkProcessor::ChunkWindow context{0,    444'160, 444'160,      204'800, 444'160,
                                              1280, 161,     std::nullopt, false};
    const ChunkProcessor::ChunkWindow warm{8960, 645'120, 645'120, 405'760, 645'120, 0, 317, 324, true};

    // What the decode is asked: padded samples, real length, frames without the context, the framing.
    decoder_.timeline = {{170, 3}, {330, 4}};
    ChunkProcessor processor = scripted(2'000'000);
    auto result = processor.decodeChunk(*asr, std::vector<float>(239'360, 0.0f), context, 2, 240'000,
                                        std::nullopt, 1, 0, {});
    ScriptedCall call = decoder_.calls().back();
    EXPECT_EQ(call.sampleCount, 240'000u);
    EXPECT_EQ(call.originalLength, 239'360);
    EXPECT_EQ(call.actualAudioFrames, 186);
    EXPECT_EQ(call.arguments.contextFrameAdjustment, 1);
    EXPECT_EQ(call.arguments.globalFrameOffset, 161);
    EXPECT_FALSE(call.arguments.emitTokensAfterGlobalFrame.has_value());
    EXPECT_FALSE(call.arguments.initialTimeIndexOverride.has_value());
    EXPECT_EQ(result.tokens, (std::vector<ChunkToken>{{3, 170, 0.9f, 1}, {4, 330, 0.9f, 1}}));
    EXPECT_EQ(result.index, 1);

    result =
        processor.decodeChunk(*asr, std::vector<float>(239'360, 0.0f), warm, 2, 240'000, std::nullopt, 2, 3, {});
    call = decoder_.calls().back();
    EXPECT_EQ(call.arguments.emitTokensAfterGlobalFrame, 324);
    EXPECT_EQ(call.arguments.initialTimeIndexOverride, 0);
    EXPECT_TRUE(call.arguments.isLastChunk);
    EXPECT_EQ(result.tokens, (std::vector<ChunkToken>{{4, 330, 0.9f, 1}}));
    EXPECT_EQ(result.workerIndex, 3u);

    // Hypotheses the decode must not take at face value.
    struct Case {
        const char *name;
        std::vector<int> ids, timestamps, durations;
        std::vector<float> confidences;
        int encoderLength;
        std::optional<std::vector<ChunkToken>> expected; // none: misaligned
    };
    const Case cases[] = {
        {"fewer durations",
         {1, 2, 3},
         {5, 6, 7},
         {2, 2},
         {0.5f, 0.6f, 0.7f},
         187,
         std::vector<ChunkToken>{{1, 5, 0.5f, 0}, {2, 6, 0.6f, 0}, {3, 7, 0.7f, 0}}},
        {"no encoder frames", {1, 2}, {5, 6}, {1, 1}, {0.5f, 0.6f}, 0, std::vector<ChunkToken>{}},
        {"fewer timestamps", {1, 2, 3}, {5, 6}, {1, 1, 1}, {0.5f, 0.6f, 0.7f}, 187, std::nullopt},
        {"fewer confidences", {1, 2, 3}, {5, 6, 7}, {}, {0.5f}, 187, std::nullopt},
    };
    for (const Case &c : cases) {
        decoder_.answer = [&](const ScriptedCall &) {
            InferenceResult r;
            r.encoderSequenceLength = c.encoderLength;
            r.hypothesis.ySequence = c.ids;
            r.hypothesis.timestamps = c.timestamps;
            r.hypothesis.tokenDurations = c.durations;
            r.hypothesis.tokenConfidences = c.confidences;
            return r;
        };
        if (c.expected) {
            EXPECT_EQ(processor
                          .decodeChunk(*asr, std::vector<float>(1000, 0.0f), context, 2, 240'000,
                                       std::nullopt, 0, 0, {})
                          .tokens,
                      *c.expected)
                << c.name;
        } else {
            try {
                processor.decodeChunk(*asr, std::vector<float>(1000, 0.0f), context, 2, 240'000, std::nullopt,
                                      0, 0, {});
                ADD_FAILURE() << c.name;
            } catch (const ASRError &error) {
                EXPECT_EQ(error.message(), "Token, timestamp, and confidence arrays are misaligned")
                    << c.name;
            }
        }
    }

    // No samples: nothing to decode.
    const std::size_t callsBefore = decoder_.calls().size();
    EXPECT_TRUE(processor.decodeChunk(*asr, {}, context, 2, 240'000, std::nullopt, 0, 0, {}).tokens.empty());
    EXPECT_EQ(decoder_.calls().size(), callsBefore);
}

} // namespace DuzezorEduzu
