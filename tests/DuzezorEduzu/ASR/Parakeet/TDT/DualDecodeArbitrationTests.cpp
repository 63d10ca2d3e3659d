// The dual-decode road: chunk geometry of its decodes, the probe, the choice of layout and the result.

#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ChunkProcessorTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ScriptedChunkDecoder.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace DuzezorEduzu {
namespace {

using namespace ChunkProcessorTestSupport;
using Layout = ChunkProcessor::DualDecodeLayout;

class DualDecodeArbitrationTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    std::unique_ptr<AsrManager> manager(bool seamGapRepair = true) {
        ASRConfig config = ASRConfig::defaults();
        config.dualDecodeArbitration = true;
        config.seamGapRepair = seamGapRepair;
        return std::make_unique<AsrManager>(config,
                                            tokencoded::buildModelSet(folder_ / std::to_string(++sets_), {}));
    }

    testsupport::AudioFixtureFolder folder_;
    int sets_ = 0;
};

ChunkProcessor over(std::vector<float> samples, ScriptedChunkDecoder &decoder) {
    ChunkProcessor processor = processorOver(std::move(samples));
    processor.modelCalls = decoder.modelCalls();
    return processor;
}

ChunkProcessor::ProbeStatistics statistics(std::int64_t nA, std::int64_t nB, std::int64_t nC, float meanA,
                                           float meanB, float meanC, float cAgree) {
    ChunkProcessor::ProbeStatistics s;
    s.nA = nA;
    s.nB = nB;
    s.nC = nC;
    s.meanA = meanA;
    s.meanB = meanB;
    s.meanC = meanC;
    if (nA > 0) {
        s.bOverA = static_cast<float>(nB) / static_cast<float>(nA);
        s.cOverA = static_cast<float>(nC) / static_cast<float>(nA);
        s.cAgree = cAgree;
    }
    return s;
}

} // namespace

TEST_F(DualDecodeArbitrationTest, ChunkDecodeGeometry) {
    auto asr = manager();
    struct Case {
        const char *name;
        std::int64_t total, start, warmup, speechEnd;
        std::optional<ScriptedCall> expected; // none: no decode
    };
    auto call = [](int length, int frames, bool last, int offset, std::optional<int> from) {
        ScriptedCall c;
        c.sampleCount = 240'000;
        c.originalLength = length;
        c.actualAudioFrames = frames;
        c.arguments.isLastChunk = last;
        c.arguments.globalFrameOffset = offset;
        c.arguments.emitTokensAfterGlobalFrame = from;
        if (from)
            c.arguments.initialTimeIndexOverride = 0;
        return c;
    };
    const Case cases[] = {
        {"last chunk filled from before its start", 1'100'000, 1'036'800, 0, 1'100'000,
         call(238'560, 187, true, 673, 810)},
        {"warm-up start of layout B", 2'000'000, 414'720, 8960, 2'000'000,
         call(239'360, 187, false, 317, 324)},
        {"the first chunk is never filled", 100'000, 0, 0, 100'000, call(100'000, 79, true, 0, std::nullopt)},
        {"a speech end shortens only the last chunk", 1'100'000, 0, 0, 500'000,
         call(239'360, 187, false, 0, std::nullopt)},
        {"filled from before its start, yet short of the end", 1'100'000, 900'000, 0, 1'000'000,
         call(239'360, 187, false, 595, 703)},
        {"start at the end of the recording", 1'100'000, 1'100'000, 0, 1'100'000, std::nullopt},
        {"start at the speech end of the last chunk", 1'100'000, 1'000'000, 0, 1'000'000, std::nullopt},
    };
    for (const Case &c : cases) {
        ScriptedChunkDecoder decoder;
        ChunkProcessor processor = over(std::vector<float>(static_cast<std::size_t>(c.total), 0.0f), decoder);
        const std::vector<ChunkToken> tokens =
            processor.decodeOneChunk(c.start, 239'360, c.warmup, c.speechEnd, *asr, 2, 240'000, std::nullopt, {});
        EXPECT_TRUE(tokens.empty()) << c.name;
        const std::vector<ScriptedCall> calls = decoder.calls();
        ASSERT_EQ(calls.size(), c.expected ? 1u : 0u) << c.name;
        if (!c.expected)
            continue;
        const ScriptedCall &got = calls.front();
        const ScriptedCall &want = *c.expected;
        EXPECT_EQ(got.sampleCount, want.sampleCount) << c.name;
        EXPECT_EQ(got.originalLength, want.originalLength) << c.name;
        EXPECT_EQ(got.actualAudioFrames, want.actualAudioFrames) << c.name;
        EXPECT_EQ(got.arguments.isLastChunk, want.arguments.isLastChunk) << c.name;
        EXPECT_EQ(got.arguments.globalFrameOffset, want.arguments.globalFrameOffset) << c.name;
        EXPECT_EQ(got.arguments.emitTokensAfterGlobalFrame, want.arguments.emitTokensAfterGlobalFrame)
            << c.name;
        EXPECT_EQ(got.arguments.initialTimeIndexOverride, want.arguments.initialTimeIndexOverride) << c.name;
        EXPECT_EQ(got.arguments.contextFrameAdjustment, 0) << c.name;
    }
}

TEST_F(DualDecodeArbitrationTest, DecisionRules) {
    struct Case {
        const char *name;
        ChunkProcessor::ProbeStatistics stats;
        Layout expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"C: more tokens, agreeing, as confident", statistics(100, 100, 120, 0.90f, 0.90f, 0.92f, 0.8f),
         Layout::C},
        {"C/A of 23/20 is the single-precision 1.15", statistics(20, 20, 23, 0.9f, 0.9f, 0.9f, 1.0f),
         Layout::C},
        {"C/A just short of 1.15", statistics(100, 100, 114, 0.9f, 0.9f, 0.9f, 1.0f), Layout::A},
        {"C agreeing too little", statistics(100, 100, 120, 0.9f, 0.9f, 0.9f, 0.74f), Layout::A},
        {"C outside the confidence band", statistics(100, 100, 120, 0.90f, 0.90f, 0.94f, 0.8f), Layout::A},
        {"B far too short, however confident", statistics(100, 59, 100, 0.5f, 0.99f, 0.5f, 1.0f), Layout::A},
        {"B shorter and more confident", statistics(100, 85, 100, 0.80f, 0.81f, 0.80f, 1.0f), Layout::B},
        {"B shorter, hardly more confident", statistics(100, 85, 100, 0.80f, 0.8005f, 0.80f, 1.0f),
         Layout::A},
        {"B not short enough", statistics(100, 91, 100, 0.80f, 0.81f, 0.80f, 1.0f), Layout::A},
        {"A found nothing", statistics(0, 50, 80, -inf, 0.9f, 0.9f, 1.0f), Layout::A},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChunkProcessor::chooseDualDecodeLayout(c.stats), c.expected) << c.name;

    EXPECT_EQ(
        ChunkProcessor::dualDecodeProbeLine(statistics(100, 85, 120, 0.9f, 0.91f, 0.92f, 0.8f), Layout::C),
        "[dual-decode probe] A=(n=100, conf=0.9) B=(n=85, conf=0.91) C=(n=120, conf=0.92) B/A=0.85 C/A=1.2 "
        "C-agree=0.8 -> C");
}

TEST_F(DualDecodeArbitrationTest, ProbeProgressAndLogLine) {
    auto asr = manager();
    struct Case {
        std::int64_t total;
        std::vector<double> progress;
    };
    // Silence: layout A starts at 0 and then every 207,360 samples less 64,000.
    for (const Case &c :
         {Case{200'000, {1.0}}, Case{300'000, {0.5, 1.0}}, Case{1'000'000, {0.2, 0.8, 1.0}}}) {
        ScriptedChunkDecoder decoder;
        const ChunkProcessor processor =
            over(std::vector<float>(static_cast<std::size_t>(c.total), 0.0f), decoder);
        test_support::LogCapture log("ChunkProcessor");
        std::vector<double> progress;
        const ASRResult result = processor.processWithDualDecodeArbitration(
            *asr, {asr.get()}, 2, 240'000, ChunkProcessor::Clock::now(),
            [&](double f) { progress.push_back(f); }, std::nullopt, {});
        EXPECT_EQ(progress, c.progress) << c.total;
        EXPECT_TRUE(log.has("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                            "B/A=1.0 C/A=1.0 C-agree=1.0 -> A"))
            << c.total;
        EXPECT_EQ(result.text, "");
        EXPECT_FLOAT_EQ(result.confidence, 0.1f);
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.total) / 16000);
    }
}

TEST_F(DualDecodeArbitrationTest, ACTokenConfirmsAnATokenUpToTwelveFramesAway) {
    auto asr = manager();
    // Silence: A's probe chunks start at frames 112, 274 and 436, C's on the grid at 162, 324 and 486.
    for (const int distance : {12, 13}) {
        ScriptedChunkDecoder decoder;
        decoder.answer = [&](const ScriptedCall &call) {
            InferenceResult r;
            r.encoderSequenceLength = 187;
            const int offset = call.arguments.globalFrameOffset;
            for (int i = 1; i <= 3; ++i) {
                const int frame = 162 * i + 20;
                if (offset == 162 * i - 50 || offset == 162 * i) {
                    r.hypothesis.ySequence = {1};
                    r.hypothesis.timestamps = {offset == 162 * i ? frame + distance : frame};
                    r.hypothesis.tokenConfidences = {0.5f};
                }
            }
            return r;
        };
        const ChunkProcessor processor = over(std::vector<float>(1'000'000, 0.0f), decoder);
        test_support::LogCapture log("ChunkProcessor");
        processor.processWithDualDecodeArbitration(*asr, {asr.get()}, 2, 240'000,
                                                   ChunkProcessor::Clock::now(), {}, std::nullopt, {});
        const std::string agree = distance == 12 ? "1.0" : "0.0";
        EXPECT_TRUE(
            log.has("[dual-decode probe] A=(n=3, conf=0.5) B=(n=3, conf=0.5) C=(n=3, conf=0.5) B/A=1.0 "
                    "C/A=1.0 C-agree=" +
                    agree + " -> A"))
            << distance;
    }
}

TEST_F(DualDecodeArbitrationTest, TheWinnerDecodesTheRestWithItsOwnWarmUp) {
    auto asr = manager();
    struct Case {
        std::size_t warmTokens; // what a decode with a warm-up prefix hears; the others hear 10
        Layout expected;
    };
    for (const Case c : {Case{8, Layout::B}, Case{5, Layout::A}}) {
        ScriptedChunkDecoder decoder;
        decoder.answer = [&](const ScriptedCall &call) {
            const bool warm =
                call.arguments.emitTokensAfterGlobalFrame.has_value() && call.arguments.globalFrameOffset > 0;
            InferenceResult r;
            r.encoderSequenceLength = 187;
            const std::size_t count = warm ? c.warmTokens : 10;
            for (std::size_t i = 0; i < count; ++i) {
                r.hypothesis.ySequence.push_back(static_cast<int>(i % 5) + 1);
                r.hypothesis.timestamps.push_back(
                    static_cast<int>(call.firstFrame() + 10 * static_cast<std::int64_t>(i)));
                r.hypothesis.tokenConfidences.push_back(warm ? 0.9f : 0.8f);
            }
            return r;
        };
        // A steady level with a short silence at each grid point: the starts stay on the grid, and every
        // later start of B asks for a warm-up because sound follows right after it.
        std::vector<float> audio(1'200'000, 0.1f);
        for (std::size_t k = 1; k <= 5; ++k)
            std::fill(audio.begin() + static_cast<std::ptrdiff_t>(k * 207'360 - 1280),
                      audio.begin() + static_cast<std::ptrdiff_t>(k * 207'360 + 1280), 0.0f);
        const ChunkProcessor processor = over(audio, decoder);
        test_support::LogCapture log("ChunkProcessor");
        const ASRResult result = processor.processWithDualDecodeArbitration(
            *asr, {asr.get()}, 2, 240'000, ChunkProcessor::Clock::now(), {}, std::nullopt, {});
        const std::vector<std::string> lines = log.startingWith("[dual-decode probe]");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front().back(), c.expected == Layout::B ? 'B' : 'A') << lines.front();
        // Chunk 0, then A and B at probe indices 1 to 3 (C repeats A's starts), then chunks 4 and 5. Chunk 4
        // is warmed up only after B won; chunk 5 is filled from before its start either way.
        const std::vector<ScriptedCall> calls = decoder.calls();
        ASSERT_EQ(calls.size(), 9u);
        EXPECT_EQ(calls[7].arguments.emitTokensAfterGlobalFrame.has_value(), c.expected == Layout::B);
        EXPECT_EQ(calls[7].arguments.globalFrameOffset,
                  c.expected == Layout::B ? (829'440 - 8960) / 1280 : 648);
        EXPECT_TRUE(std::is_sorted(
            result.tokenTimings->begin(), result.tokenTimings->end(),
            [](const TokenTiming &a, const TokenTiming &b) { return a.startTime < b.startTime; }));
    }
}

TEST_F(DualDecodeArbitrationTest, TheDriverHandsOverAndNoSeamGapIsRepaired) {
    // Two words with a long loud gap between them: the regular road would decode the gap again.
    for (const bool repairAsked : {true, false}) {
        auto asr = manager(repairAsked);
        ScriptedChunkDecoder decoder;
        decoder.timeline = {{100, 1}, {200, 3}};
        const ChunkProcessor processor = over(std::vector<float>(600'000, 0.1f), decoder);
        test_support::LogCapture log("ChunkProcessor");
        const ASRResult result = processor.process(*asr, ChunkProcessor::Clock::now(), {}, {}, {});
        EXPECT_EQ(log.startingWith("[dual-decode probe]").size(), 1u);
        EXPECT_EQ(result.tokenTimings->size(), 2u);
        std::set<AsrManager *> workers;
        for (const ScriptedCall &call : decoder.calls())
            workers.insert(call.worker);
        EXPECT_EQ(workers, std::set<AsrManager *>{asr.get()}) << "one recogniser decodes everything";
        // Chunk 0 and A at probe indices 1 and 2 (B and C repeat A's starts); nothing else.
        EXPECT_EQ(decoder.calls().size(), 3u) << repairAsked;
    }
}

TEST_F(DualDecodeArbitrationTest, CancellingBetweenProbeChunksEndsTheRoad) {
    auto asr = manager();
    ScriptedChunkDecoder decoder;
    std::stop_source caller;
    decoder.beforeAnswer = [&](const ScriptedCall &, std::size_t, const std::stop_token &) {
        caller.request_stop();
    };
    const ChunkProcessor processor = over(std::vector<float>(1'000'000, 0.0f), decoder);
    EXPECT_THROW(processor.process(*asr, ChunkProcessor::Clock::now(), {}, std::nullopt, caller.get_token()),
                 CancellationError);
    EXPECT_EQ(decoder.calls().size(), 1u) << "the first chunk is decoded without a check, the probe stops";
}

TEST_F(DualDecodeArbitrationTest, TokenCodedSpeechEndToEnd) {
    auto asr = manager();
    std::vector<int> symbols;
    for (int i = 0; i < 70; ++i)
        symbols.push_back(i % 5 + 1);
    const std::vector<float> audio = tokencoded::speak(symbols, 0.5f, 8);
    TdtDecoderState state = TdtDecoderState::make(2);
    test_support::LogCapture log("ChunkProcessor");
    const ASRResult result = asr->transcribe(audio, state, std::nullopt, {});
    EXPECT_EQ(log.startingWith("[dual-decode probe]").size(), 1u);
    ASSERT_EQ(result.tokenTimings->size(), symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i)
        EXPECT_EQ((*result.tokenTimings)[i].tokenId, symbols[i]) << i;
}

} // namespace DuzezorEduzu
