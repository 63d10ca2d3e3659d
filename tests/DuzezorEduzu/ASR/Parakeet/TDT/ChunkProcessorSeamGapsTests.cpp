// Seam-gap repair: holes in the merged token list that hold speech are decoded again and filled.

#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ChunkProcessorTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/TDT/ScriptedChunkDecoder.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace DuzezorEduzu {
namespace {

using namespace ChunkProcessorTestSupport;

constexpr std::int64_t kFrame = 1280;

// A steady level over the whole recording, well above the thresholds used here.
ChunkProcessor loudProcessor(std::int64_t frames, ScriptedChunkDecoder &decoder, float level = 0.1f) {
    ChunkProcessor processor =
        processorOver(std::vector<float>(static_cast<std::size_t>(frames * kFrame), level));
    processor.modelCalls = decoder.modelCalls();
    return processor;
}

std::vector<ChunkToken> repair(const ChunkProcessor &processor, std::vector<ChunkToken> tokens,
                               AsrManager &manager) {
    const Vocabulary vocabulary = tokencoded::vocabulary();
    return processor.repairSeamGaps(std::move(tokens), manager, 2, 240'000, 1.5, 0.01f,
                                    ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt, {});
}

} // namespace

TEST(ChunkProcessorSeamGapsTest, AHoleInTheChunkResultsIsFilledByDecodingTheRealModels) {
    unsetenv("TDT_EMISSION_DELAY_FRAMES");
    testsupport::AudioFixtureFolder folder;
    AsrManager asr(ASRConfig::defaults(), tokencoded::buildModelSet(folder.path(), {}));
    // Symbols that never repeat one of the two before them (the merge pairs equal tokens up to 1 s apart).
    std::vector<int> symbols;
    std::mt19937 rng(8106);
    while (symbols.size() < 80) {
        const int s = std::uniform_int_distribution<int>(1, 5)(rng);
        const std::size_t n = symbols.size();
        if ((n >= 1 && symbols[n - 1] == s) || (n >= 2 && symbols[n - 2] == s))
            continue;
        symbols.push_back(s);
    }
    // The hole: four tokens from a word start near the middle (onset of token i at frame 8 + 6i).
    std::size_t first = 40;
    while (symbols[first] != 1 && symbols[first] != 3)
        ++first;
    const std::int64_t holeFrom = 8 + 6 * static_cast<std::int64_t>(first);
    const std::int64_t holeTo = holeFrom + 6 * 4;

    const std::vector<float> audio = tokencoded::speak(symbols, 0.5f, 8);
    const auto total = static_cast<std::int64_t>(audio.size());
    std::atomic<int> calls{0};
    std::atomic<int> chunkCalls{-1}; // decodes of the chunks themselves; later decodes are the repair's
    ChunkProcessor processor{std::make_shared<ArrayAudioSampleSource>(audio),
                             total,
                             AppLogger("ChunkProcessor"),
                             2.0,
                             1280,
                             0,
                             {}};
    processor.modelCalls.inference = [&](AsrManager &worker, std::span<const float> samples,
                                         std::optional<int> length, std::optional<int> frames,
                                         TdtDecoderState &state, const DecoderArguments &arguments,
                                         std::stop_token stop) {
        InferenceResult result = AsrInferencePipeline::executeMLInferenceWithTimings(
            worker, samples, length, frames, state, arguments, stop);
        if (++calls > chunkCalls)
            return result;
        TdtHypothesis kept;
        TdtHypothesis &h = result.hypothesis;
        for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
            if (h.timestamps[i] >= holeFrom && h.timestamps[i] < holeTo)
                continue;
            kept.ySequence.push_back(h.ySequence[i]);
            kept.timestamps.push_back(h.timestamps[i]);
            kept.tokenConfidences.push_back(h.tokenConfidences[i]);
            kept.tokenDurations.push_back(h.tokenDurations[i]);
        }
        h = kept;
        return result;
    };
    // A first run without the hole counts the chunk decodes.
    chunkCalls = 0;
    const ASRResult whole = processor.process(asr, ChunkProcessor::Clock::now(), {}, {}, {});
    const int chunks = calls.exchange(0);
    ASSERT_GE(chunks, 2);
    ASSERT_EQ(whole.tokenTimings->size(), symbols.size());

    chunkCalls = chunks;
    test_support::LogCapture log("ChunkProcessor");
    const ASRResult repaired = processor.process(asr, ChunkProcessor::Clock::now(), {}, {}, {});
    EXPECT_GT(calls.load(), chunks) << "the repair decoded nothing";
    ASSERT_EQ(repaired.tokenTimings->size(), symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i)
        EXPECT_EQ((*repaired.tokenTimings)[i].tokenId, symbols[i]) << i;
    char line[128];
    std::snprintf(line, sizeof line, "Seam-gap repair: recovered 4 tokens in %.2fs\u2013%.2fs gap",
                  static_cast<double>(holeFrom - 5) * 0.08, static_cast<double>(holeTo) * 0.08);
    EXPECT_TRUE(log.has(line)) << line;

    // Switched off, the hole stays.
    ASRConfig config = ASRConfig::defaults();
    config.seamGapRepair = false;
    AsrManager withoutRepair(config, tokencoded::buildModelSet(folder / "second", {}));
    calls = 0;
    EXPECT_EQ(processor.process(withoutRepair, ChunkProcessor::Clock::now(), {}, {}, {}).tokenTimings->size(),
              symbols.size() - 4);
    EXPECT_EQ(calls.load(), chunks);
}

TEST(ChunkProcessorSeamGapsTest, WhichGapsAndWhichTokensQualify) {
    AsrManager asr;
    struct Case {
        const char *name;
        std::int64_t gapFrames;                     // gapEnd - gapStart
        std::map<std::int64_t, std::int64_t> heard; // what a window over the gap decodes
        bool silentGap;
        std::size_t decodes;
        std::vector<std::int64_t> insertedFrames;
    };
    // The left token sits at frame 100 (duration 1), so every gap starts at 101.
    const Case cases[] = {
        {"18 frames qualify", 18, {{110, 3}}, false, 1, {110}},
        {"17 frames do not", 17, {{110, 3}}, false, 0, {}},
        {"digital silence never reaches the model", 40, {{110, 3}}, true, 0, {}},
        {"a token at gapEnd - 1 is dropped", 30, {{130, 3}}, false, 2, {}},
        {"a token at gapEnd - 2 stays", 30, {{129, 3}}, false, 1, {129}},
        {"the gap start itself is not inside", 30, {{101, 3}}, false, 2, {}},
        {"the left word again within 6 frames", 30, {{106, 1}, {115, 3}}, false, 1, {115}},
        {"the left word again 7 frames on", 30, {{107, 1}, {115, 3}}, false, 1, {107, 115}},
        {"the right word again before it", 30, {{115, 3}, {127, 5}}, false, 1, {115}},
        {"a piece inside a word cannot open the insertion",
         30,
         {{110, 2}, {115, 3}, {118, 4}},
         false,
         1,
         {115, 118}},
    };
    for (const Case &c : cases) {
        ScriptedChunkDecoder decoder;
        decoder.timeline = c.heard;
        ChunkProcessor processor = loudProcessor(600, decoder);
        if (c.silentGap) {
            auto samples = std::vector<float>(600 * kFrame, 0.1f);
            std::fill(samples.begin() + 101 * kFrame, samples.begin() + (101 + c.gapFrames) * kFrame, 0.0f);
            processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples);
        }
        const std::vector<ChunkToken> before{{1, 100, 0.9f, 1}, {5, 101 + c.gapFrames, 0.9f, 1}};
        const std::vector<ChunkToken> after = repair(processor, before, asr);
        EXPECT_EQ(decoder.calls().size(), c.decodes) << c.name;
        std::vector<std::int64_t> inserted;
        for (const ChunkToken &t : after)
            if (t.timestamp != 100 && t.timestamp != 101 + c.gapFrames)
                inserted.push_back(t.timestamp);
        EXPECT_EQ(inserted, c.insertedFrames) << c.name;
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end(), [](const ChunkToken &a, const ChunkToken &b) {
            return a.timestamp < b.timestamp;
        })) << c.name;
    }
}

TEST(ChunkProcessorSeamGapsTest, TheMinimumGapAtTheEndsOfItsRange) {
    AsrManager asr;
    const Vocabulary vocabulary = tokencoded::vocabulary();
    struct Case {
        double minGapSeconds;
        std::size_t decodes; // the 30-frame gap, then the two the first insertion leaves
        bool refused;
    };
    const Case cases[] = {
        {0.16, 3, false},                                            // 2 frames, the shortest gap considered
        {-INFINITY, 3, false},   {-1.0, 3, false},  {0.0, 3, false}, // taken as that shortest
        {2.0, 1, false},                                             // 25 frames: only the first gap
        {2.5, 0, false},         {1e300, 0, false}, {INFINITY, 0, false}, // longer than any gap
        {std::nan(""), 0, true},
    };
    for (const Case &c : cases) {
        ScriptedChunkDecoder decoder;
        decoder.timeline = {{110, 3}};
        const ChunkProcessor processor = loudProcessor(600, decoder);
        const std::vector<ChunkToken> before{{1, 100, 0.9f, 1}, {5, 131, 0.9f, 1}};
        try {
            processor.repairSeamGaps(before, asr, 2, 240'000, c.minGapSeconds, 0.01f,
                                     ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary,
                                     std::nullopt, {});
            EXPECT_FALSE(c.refused) << c.minGapSeconds;
        } catch (const ASRError &error) {
            EXPECT_TRUE(c.refused) << error.what();
            EXPECT_NE(std::string(error.what()).find("minGapSeconds is nan"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(decoder.calls().size(), c.decodes) << c.minGapSeconds;
    }
}

TEST(ChunkProcessorSeamGapsTest, SpeechThreshold) {
    struct Case {
        float level; // every sample
        float threshold;
    };
    for (const Case c :
         {Case{0.0f, 0.008f}, Case{0.01f, 0.003f}, Case{1.0f, 0.008f}, Case{0.001f, 0.0005f}}) {
        const ChunkProcessor processor = processorOver(std::vector<float>(50 * kFrame, c.level));
        EXPECT_NEAR(processor.adaptiveSpeechRmsThreshold(), c.threshold, 1e-6) << c.level;
    }
    // Silent frames are left out of the percentile; a short tail is not a frame.
    std::vector<float> mostlySilent(100 * kFrame + 500, 0.0f);
    std::fill(mostlySilent.begin(), mostlySilent.begin() + 4 * kFrame, 0.01f);
    std::fill(mostlySilent.end() - 500, mostlySilent.end(), 1.0f);
    EXPECT_NEAR(processorOver(mostlySilent).adaptiveSpeechRmsThreshold(), 0.003f, 1e-6);

    // Frames strictly above the threshold count, whole frames only.
    std::vector<float> halfLoud(20 * kFrame, 0.0f);
    std::fill(halfLoud.begin(), halfLoud.begin() + 10 * kFrame, 0.02f);
    const ChunkProcessor processor = processorOver(halfLoud);
    EXPECT_NEAR(processor.speechLikeSeconds(0, 20 * kFrame, 0.01f), 0.8, 1e-12);
    EXPECT_NEAR(processor.speechLikeSeconds(0, 20 * kFrame, 0.03f), 0.0, 1e-12);
    EXPECT_NEAR(processor.speechLikeSeconds(kFrame / 2, 20 * kFrame, 0.01f), 0.8, 1e-12);
    EXPECT_NEAR(processor.speechLikeSeconds(0, 5 * kFrame - 1, 0.01f), 0.32, 1e-12);
}

TEST(ChunkProcessorSeamGapsTest, AttemptAndPassLimits) {
    AsrManager asr;
    {
        // Forty qualifying gaps that give nothing: only the first 32 are tried, each with both windows.
        ScriptedChunkDecoder decoder;
        std::vector<ChunkToken> tokens;
        for (std::int64_t k = 0; k <= 40; ++k)
            tokens.push_back({k % 2 ? 3 : 1, 10 + 20 * k, 0.9f, 1});
        const ChunkProcessor processor = loudProcessor(2000, decoder);
        EXPECT_EQ(repair(processor, tokens, asr), tokens);
        const std::vector<ScriptedCall> calls = decoder.calls();
        EXPECT_EQ(calls.size(), 64u);
        EXPECT_EQ(calls[62].arguments.globalFrameOffset, 10 + 20 * 31 + 1); // the 32nd gap's first window
    }
    {
        // Each decode finds one word 20 frames into its window, which opens a new gap behind it: three passes
        // insert one each, and the fourth never runs.
        ScriptedChunkDecoder decoder;
        decoder.answer = [](const ScriptedCall &call) {
            InferenceResult r;
            r.encoderSequenceLength = 187;
            r.hypothesis.ySequence = {1};
            r.hypothesis.timestamps = {call.arguments.globalFrameOffset + 20};
            r.hypothesis.tokenConfidences = {0.9f};
            r.hypothesis.tokenDurations = {1};
            return r;
        };
        const ChunkProcessor processor = loudProcessor(1000, decoder);
        const std::vector<ChunkToken> after = repair(processor, {{3, 100, 0.9f, 1}, {3, 301, 0.9f, 1}}, asr);
        std::vector<std::int64_t> frames;
        for (const ChunkToken &t : after)
            frames.push_back(t.timestamp);
        EXPECT_EQ(frames, (std::vector<std::int64_t>{100, 121, 142, 163, 301}));
        EXPECT_EQ(decoder.calls().size(), 3u);
    }
}

TEST(ChunkProcessorSeamGapsTest, AFailingDecodeOrStateEndsTheRepair) {
    AsrManager asr;
    ScriptedChunkDecoder decoder;
    ChunkProcessor processor = loudProcessor(600, decoder);
    processor.modelCalls.makeDecoderState = [](int) -> TdtDecoderState {
        throw ASRError::processingFailed("Failed to allocate decoder state: out of memory");
    };
    EXPECT_THROW(repair(processor, {{1, 100, 0.9f, 1}, {3, 140, 0.9f, 1}}, asr), ASRError);
    EXPECT_TRUE(decoder.calls().empty());
}

} // namespace DuzezorEduzu
