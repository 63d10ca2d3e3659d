#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

namespace DuzezorEduzu::PocketTtsSynthesizer {
namespace {

namespace fs = std::filesystem;
using test_support::PocketTtsGenerationSpec;

std::string synthFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

const std::string synthExhausted =
    "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning ended "
    "at position ";

class PocketTtsSynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketsynth"};
    fs::path root = folder.path() / "cache";

    std::shared_ptr<PocketTtsModelStore> store(const PocketTtsGenerationSpec &spec = {}) {
        return test_support::loadPocketTtsGenerationStore(root, spec);
    }

    int conditioned(const std::string &text, int voiceOffset) {
        return test_support::pocketTtsConditionedPosition(*store(), text, voiceOffset);
    }

    // A store whose flow LM reports EOS from cache position `eosPosition` on (first above -4 there).
    std::shared_ptr<PocketTtsModelStore> storeWithEosAt(int eosPosition, PocketTtsGenerationSpec spec = {}) {
        spec.eosBias = -3.5 - eosPosition;
        return store(spec);
    }

    test_support::PocketTtsStreamRun run(const std::shared_ptr<PocketTtsModelStore> &models, const std::string &text,
                  const PocketTtsVoiceData &voice, int maxTokens = 512, float temperature = 0.0f,
                  std::optional<uint64_t> seed = 1) {
        auto stream = synthesizeStreaming(models, text, voice, temperature, seed, maxTokens, PocketTtsLanguage::english);
        return test_support::drainPocketTtsFrames(stream);
    }
};

const std::string synthFiveWords = "One two three four five.";
const std::string synthTwoWords = "Hello there.";

TEST_F(PocketTtsSynthesizerTest, EosEndsTheChunkAfterItsTail) {
    // EOS at step 0 with one frame after EOS: the EOS frame and two more.
    const int p5 = conditioned(synthFiveWords, 10);
    auto run0 = run(storeWithEosAt(p5), synthFiveWords, test_support::pocketTtsPositionVoice(10));
    EXPECT_EQ(run0.error, "");
    ASSERT_EQ(run0.frames.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(run0.frames[k].frameIndex, k);
        // Each frame shows the cache position of its step.
        EXPECT_EQ(run0.frames[k].samples.size(), 1920u);
        EXPECT_EQ(run0.frames[k].samples[0], static_cast<float>(p5 + k));
    }

    // EOS at step 10 with three frames after EOS: frames 0 to 14.
    const int p2 = conditioned(synthTwoWords, 10);
    test_support::LogCapture log("PocketTtsSynthesizer");
    auto run10 = run(storeWithEosAt(p2 + 10), synthTwoWords, test_support::pocketTtsPositionVoice(10));
    EXPECT_EQ(run10.error, "");
    ASSERT_EQ(run10.frames.size(), 15u);
    EXPECT_EQ(run10.frames.back().frameIndex, 14);
    EXPECT_TRUE(log.has("Stream chunk 1 EOS at step 10"));
    EXPECT_TRUE(log.has("KV cache prefilled to position " + std::to_string(p2)));
}

TEST_F(PocketTtsSynthesizerTest, OnlyALogitAboveMinusFourIsEos) {
    const int p = conditioned(synthFiveWords, 10);
    PocketTtsGenerationSpec exact;
    exact.eosBias = -4.0 - p; // exactly -4.0 at step 0, -3.0 at step 1
    test_support::LogCapture log("PocketTtsSynthesizer");
    EXPECT_EQ(run(store(exact), synthFiveWords, test_support::pocketTtsPositionVoice(10)).frames.size(), 4u);
    EXPECT_TRUE(log.has("Stream chunk 1 EOS at step 1"));

    // The NaN first sequence makes step 0's logit NaN although the position alone would end speech.
    PocketTtsGenerationSpec nan;
    nan.eosBias = 1000.0;
    nan.eosReadsSequence = true;
    log.clear();
    EXPECT_EQ(run(store(nan), synthFiveWords, test_support::pocketTtsPositionVoice(10)).frames.size(), 4u);
    EXPECT_TRUE(log.has("Stream chunk 1 EOS at step 1"));
}

TEST_F(PocketTtsSynthesizerTest, SplitModelsStartFromTheBosLatent) {
    PocketTtsGenerationSpec spec;
    spec.split = true;
    spec.eosBias = 1000.0;
    spec.eosReadsSequence = true; // a NaN first sequence would delay EOS to step 1
    test_support::PredictionRecorder recorder;
    const auto result = run(store(spec), synthFiveWords, test_support::pocketTtsPositionVoice(10));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.frames.size(), 3u);
    const auto steps = recorder.callsOf("flowlm_step_ane");
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].inputs.at("sequence")->value(0), 0.25); // the pack's BOS embedding
    EXPECT_FALSE(steps[0].inputNames.count("bos_emb"));
}

TEST_F(PocketTtsSynthesizerTest, WithoutEosEachChunkRunsToItsEstimate) {
    // A token budget below the whole text cuts the two sentences into two chunks of three words.
    const auto result = run(store(), "One two three. Four five six.", test_support::pocketTtsPositionVoice(10), 26);
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.frames.size(), 124u);
    for (std::size_t k = 0; k < result.frames.size(); ++k) {
        const auto &frame = result.frames[k];
        EXPECT_EQ(frame.frameIndex, static_cast<int>(k % 62));
        EXPECT_EQ(frame.chunkIndex, static_cast<int>(k / 62));
        EXPECT_EQ(frame.chunkCount, 2);
        EXPECT_FALSE(frame.utteranceIndex);
    }
}

TEST_F(PocketTtsSynthesizerTest, TheCacheRoomDecidesBetweenEndingAndFailing) {
    // One word cannot be cut further, so its chunk keeps whatever room the voice leaves.
    const std::string word = "Supercalifragilistic.";
    const int text = conditioned(word, 0);
    const auto voice = test_support::pocketTtsPositionVoice(500 - text); // conditioning ends at 500: 12 frames of room, estimate 37
    struct Case {
        std::optional<int> eosStep;
        std::size_t frames;
        bool fails;
    };
    // Three frames after EOS plus two: EOS at 7 ends at the room exactly, EOS at 8 needs one more.
    for (const auto &c : {Case{7, 12, false}, Case{8, 12, true}, Case{std::nullopt, 12, true}}) {
        auto models = c.eosStep ? storeWithEosAt(500 + *c.eosStep) : store();
        const auto result = run(models, word, voice);
        EXPECT_EQ(result.frames.size(), c.frames);
        EXPECT_EQ(result.error, c.fails ? synthExhausted + "500, capacity 512" : "");
    }

    const auto full = run(store(), word, test_support::pocketTtsPositionVoice(512 - text));
    EXPECT_TRUE(full.frames.empty());
    EXPECT_EQ(full.error, synthExhausted + "512, capacity 512");
}

TEST_F(PocketTtsSynthesizerTest, TheSameSeedGivesTheSameNoise) {
    auto models = store();
    const auto samples = [&](std::optional<uint64_t> seed) {
        std::vector<float> all;
        for (const auto &frame : run(models, synthTwoWords, test_support::pocketTtsPositionVoice(10), 512, 0.7f, seed).frames)
            all.insert(all.end(), frame.samples.begin(), frame.samples.end());
        return all;
    };
    const auto first = samples(42);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(samples(42), first);
    EXPECT_NE(samples(43), first);
    EXPECT_NE(samples(std::nullopt), first);
}

TEST_F(PocketTtsSynthesizerTest, ACancelledStreamEndsWithoutErrorAndStopsTheModels) {
    auto models = store();
    test_support::PredictionRecorder recorder;
    {
        auto stream = synthesizeStreaming(models, "One two three. Four five six.", test_support::pocketTtsPositionVoice(10), 0.0f, 1, 26,
                                          PocketTtsLanguage::english);
        ASSERT_TRUE(stream.next());
        stream.cancel();
        std::size_t more = 0;
        EXPECT_NO_THROW({
            while (stream.next())
                ++more;
        });
        EXPECT_LT(more, 123u);
    }
    const auto afterCancel = recorder.count();
    EXPECT_LT(recorder.callsOf("flowlm_step").size(), 124u);

    // Dropping the stream after one frame stops generation too; the destructor waits for the thread.
    {
        auto stream = synthesizeStreaming(models, "One two three. Four five six.", test_support::pocketTtsPositionVoice(10), 0.0f, 1, 26,
                                          PocketTtsLanguage::english);
        ASSERT_TRUE(stream.next());
    }
    const auto settled = recorder.count();
    EXPECT_LT(settled - afterCancel, 3u * 124u);
    EXPECT_EQ(recorder.count(), settled);
}

TEST_F(PocketTtsSynthesizerTest, OneShotCollectsTheStreamAndOptionallyDeEsses) {
    auto models = store();
    const auto voice = test_support::pocketTtsPositionVoice(10);
    std::vector<float> streamed;
    for (const auto &frame : run(models, synthTwoWords, voice, 512, 0.7f, 7).frames)
        streamed.insert(streamed.end(), frame.samples.begin(), frame.samples.end());

    test_support::LogCapture log("PocketTtsSynthesizer");
    const auto plain = synthesize(models, synthTwoWords, voice, 0.7f, 7, false, 512, PocketTtsLanguage::english, {});
    EXPECT_EQ(plain.samples, streamed);
    EXPECT_EQ(plain.frameCount, static_cast<int>(streamed.size() / 1920));
    EXPECT_FALSE(plain.eosStep);
    EXPECT_EQ(plain.audio.size(), 44 + 2 * streamed.size());
    EXPECT_TRUE(log.has("PocketTTS synthesizing with custom voice: 'Hello there.'"));
    EXPECT_TRUE(log.has("PocketTTS streaming synthesis with custom voice: 'Hello there.'"));
    EXPECT_EQ(log.startingWith("Generated " + std::to_string(plain.frameCount) + " frames in ").size(), 1u);
    const double seconds = static_cast<double>(streamed.size()) / 24000.0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "Audio duration: %.2fs", seconds);
    EXPECT_TRUE(log.has(duration));

    const auto deEssed = synthesize(models, synthTwoWords, voice, 0.7f, 7, true, 512, PocketTtsLanguage::english, {});
    EXPECT_EQ(deEssed.samples.size(), streamed.size());
    EXPECT_NE(deEssed.samples, streamed);
}

TEST_F(PocketTtsSynthesizerTest, AnEmptyTextIsOneChunkRunToTheEstimateForNoWords) {
    auto models = store();
    test_support::LogCapture log("PocketTtsSynthesizer");
    const auto result = synthesize(models, "", test_support::pocketTtsPositionVoice(10), 0.0f, 1, false, 512, PocketTtsLanguage::english, {});
    EXPECT_EQ(log.startingWith("Stream chunk 1/1: '").size(), 1u);
    EXPECT_EQ(result.frameCount, 25);
    EXPECT_TRUE(log.has("Audio duration: 2.00s"));
}

TEST_F(PocketTtsSynthesizerTest, EntryPointsNeedAStoreAndReportWhatIsMissing) {
    const std::string noStore = "Processing failed: PocketTtsSynthesizer requires a model store context.";
    EXPECT_EQ(synthFailure([] { synthesize(nullptr, "Hi.", "alba", 0.7f, 1, false, 512, PocketTtsLanguage::english, {}); }),
              noStore);
    EXPECT_EQ(synthFailure([] {
                  synthesizeStreaming(nullptr, "Hi.", PocketTtsVoiceData{}, 0.7f, 1, 512, PocketTtsLanguage::english);
              }),
              noStore);
    auto empty = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    EXPECT_EQ(synthFailure([&] {
                  synthesizeStreaming(empty, "Hi.", PocketTtsVoiceData{}, 0.7f, 1, 512, PocketTtsLanguage::english);
              }),
              "Model PocketTTS constants not loaded not found");
}

TEST(PocketTtsSynthesizerHelpers, FrameEstimatesCountWordsBetweenSpaces) {
    struct Case {
        const char *text;
        int frames;
    };
    for (const auto &c : {Case{"", 25}, Case{"one", 37}, Case{"one  two ", 50}, Case{"one\ttwo", 37},
                          Case{"one two three", 62}, Case{"a b c d e f g h i j", 150}})
        EXPECT_EQ(estimateMaxFrames(c.text), c.frames) << c.text;
}

TEST(PocketTtsSynthesizerHelpers, SequencesAndEmbeddingsHaveTheirShapes) {
    const auto nan = createNaNSequence();
    EXPECT_EQ(nan->shape(), (std::vector<int64_t>{1, 1, 32}));
    EXPECT_EQ(std::bit_cast<uint32_t>(nan->dataPointer<float>()[31]), 0x7FC00000u);
    std::vector<float> values(40);
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>(k);
    EXPECT_EQ(createSequenceFromLatent(values)->toFloatVector(), std::vector<float>(values.begin(), values.begin() + 32));
    EXPECT_EQ(createBosEmbedding(values)->shape(), (std::vector<int64_t>{1, 32}));
    EXPECT_THROW(createBosEmbedding(std::vector<float>(31)), PocketTTSError);
}

TEST(PocketTtsSynthesizerHelpers, OutOfRangeTokenIdsAreClampedWithAWarning) {
    PocketTtsConstantsBundle constants;
    constants.textEmbedTable.resize(4001 * 1024);
    for (std::size_t k = 0; k < constants.textEmbedTable.size(); ++k)
        constants.textEmbedTable[k] = static_cast<float>(k / 1024);
    test_support::LogCapture log("PocketTtsSynthesizer");
    const auto rows = embedTokens({5000, -1, 7}, constants);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], 4000.0f);
    EXPECT_EQ(rows[1][1023], 0.0f);
    EXPECT_EQ(rows[2][0], 7.0f);
    EXPECT_TRUE(log.hasAt(AppLogger::systemLogType(AppLogger::Level::warning),
                          "Token ID 5000 out of range [0, 4001), clamping"));
    EXPECT_TRUE(log.has("Token ID -1 out of range [0, 4001), clamping"));
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(embedTokens({}, constants).empty());
}

} // namespace
} // namespace DuzezorEduzu::PocketTtsSynthesizer
