#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PocketTtsSessionDrain.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::PocketTtsStateSpec;

// The fixture's "generate" returns position + the largest value of v_cache0, and "prefill" adds each
// window's length to v_cache0: with temperature 0 a frame at step s of a chunk of T tokens behind a voice
// at position p (whose v_cache0 holds at most v) is p + T + s + v + T.
class PocketTtsStateSessionTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketstatesession"};
    // Packs missing optional files ask the hub for them: a local one that has none.
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    std::shared_ptr<PocketTtsModelStore> models;

    void load(const PocketTtsStateSpec &spec = {}, PocketTtsLanguage language = PocketTtsLanguage::english,
              bool bosBeforeVoice = true) {
        models = test_support::loadPocketTtsStateStore(root, spec, language, bosBeforeVoice);
    }

    int tokens(const std::string &text) const {
        return test_support::pocketTtsConditionedPosition(*models, text, 0);
    }

    std::shared_ptr<PocketTtsSession> started(PocketTtsVoiceData voice, int maxTokens = 512) const {
        auto session = PocketTtsSession::make(
            test_support::pocketTtsStateSessionSetup(*models, std::move(voice), maxTokens));
        session->start();
        return session;
    }

    static test_support::PocketTtsStreamRun speak(const std::shared_ptr<PocketTtsSession> &session,
                                                  const std::vector<std::string> &pieces) {
        auto stream = session->frames();
        for (const auto &piece : pieces)
            session->enqueue(piece);
        session->finish();
        return test_support::drainPocketTtsFrames(stream);
    }

    static PocketTtsVoiceData promptVoice(int frames, std::size_t values) {
        PocketTtsVoiceData voice;
        voice.promptLength = frames;
        voice.audioPrompt.assign(values, 0.125f);
        return voice;
    }
};

TEST_F(PocketTtsStateSessionTest, EveryChunkStartsFromTheVoiceWrittenBackIntoTheState) {
    PocketTtsStateSpec eos;
    eos.eosBias = 1000.0; // EOS at every first step: five frames per short chunk
    load(eos);
    test_support::LogCapture log("PocketTtsSession");
    const auto run = speak(started(test_support::pocketTtsPositionVoice(10), 26),
                           {"One two three. Four five six.", "Seven eight nine."});
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(run.frames.size(), 15u);
    const int chunkTokens[] = {tokens("One two three."), tokens("Four five six."),
                               tokens("Seven eight nine.")};
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        const auto &frame = run.frames[k];
        const int t = chunkTokens[k / 5];
        EXPECT_EQ(frame.frameIndex, static_cast<int>(k % 5));
        EXPECT_EQ(frame.utteranceIndex, k < 10 ? 0 : 1);
        EXPECT_EQ(frame.chunkCount, k < 10 ? 2 : 1);
        // Nothing of an earlier chunk's text is left in the state.
        EXPECT_EQ(frame.samples[0], static_cast<float>(10 + t + frame.frameIndex + t)) << k;
    }
    EXPECT_EQ(log.startingWith("Session state voice snapshot ready at position ").size(), 1u);
    EXPECT_TRUE(log.has("Session state voice snapshot ready at position 10"));
    EXPECT_TRUE(log.has("State KV prefilled to position " + std::to_string(10 + chunkTokens[2])));
    EXPECT_EQ(log.startingWith("Session chunk 0 (state): '").size(), 2u);
    EXPECT_EQ(log.startingWith("Session chunk 1 (state): '").size(), 1u);
    EXPECT_EQ(log.startingWith("Session chunk 0 (state) EOS at step 0").size(), 2u);
}

TEST_F(PocketTtsStateSessionTest, EndOfSpeechAndTheCacheRoomEndChunks) {
    const std::string fiveWords = "One two three four five.";
    load();
    const int p = 10 + tokens(fiveWords);
    PocketTtsStateSpec eos;
    eos.eosBias = -3.5 - (p + 4); // EOS at step 4
    load(eos);
    test_support::LogCapture log("PocketTtsSession");
    auto run = speak(started(test_support::pocketTtsPositionVoice(10)), {fiveWords});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.frames.size(), 7u); // steps 0 to 4, then the tail of two
    EXPECT_TRUE(log.has("Session chunk 0 (state) EOS at step 4"));

    // Conditioning ends at 500: 12 frames of room against a larger estimate, no EOS.
    load();
    const std::string word = "Supercalifragilistic.";
    run = speak(started(test_support::pocketTtsPositionVoice(500 - tokens(word))), {word, fiveWords});
    EXPECT_EQ(run.frames.size(), 12u);
    EXPECT_EQ(run.error,
              "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
              "text: conditioning ended at position 500, capacity 512");
}

TEST_F(PocketTtsStateSessionTest, AnEndLogitThatIsNotANumberEndsTheSessionWithAnError) {
    PocketTtsStateSpec spec;
    spec.eosBias = std::numeric_limits<double>::quiet_NaN();
    load(spec);
    const auto run = speak(started(test_support::pocketTtsPositionVoice(10)), {"One two three four five."});
    EXPECT_EQ(run.frames.size(), 0u);
    EXPECT_EQ(run.error, "Processing failed: PocketTTS generate: `is_eos` holds nan at index 0");
}

TEST_F(PocketTtsStateSessionTest, AudioPromptVoicesArePrefilledOnceFromAZeroedState) {
    load();
    const std::string text = "Hi.";
    const int t = tokens(text);
    struct Case {
        int promptLength;
        int voicePosition; // also what the voice prefill left in v_cache0
    };
    for (const Case c : {Case{0, 0}, Case{2, 3}}) {
        test_support::LogCapture log("PocketTtsSession");
        test_support::PredictionRecorder recorder;
        const auto run =
            speak(started(promptVoice(c.promptLength, static_cast<std::size_t>(c.promptLength) * 1024)),
                  {text, text});
        EXPECT_EQ(run.error, "");
        ASSERT_EQ(run.frames.size(), 2u * 37u);
        EXPECT_EQ(run.frames[0].samples[0], static_cast<float>(c.voicePosition + t + c.voicePosition + t));
        EXPECT_EQ(run.frames[37].samples[0], run.frames[0].samples[0]);
        EXPECT_TRUE(
            log.has("Session state voice snapshot ready at position " + std::to_string(c.voicePosition)));
        std::size_t prefills = 0;
        for (const auto &call : recorder.calls())
            prefills += call.inputNames.count("conditioning");
        EXPECT_EQ(prefills, (c.promptLength > 0 ? 1u : 0u) + 2u) << c.promptLength;
    }
}

TEST_F(PocketTtsStateSessionTest, VoicesThatCannotBeWrittenFailTheFirstChunk) {
    load();
    test_support::PredictionRecorder recorder;
    // Two frames promised, one given: refused before the state is zeroed or the model runs.
    auto run = speak(started(promptVoice(2, 1024)), {"Hi."});
    EXPECT_EQ(run.error, "Processing failed: PocketTTS audio prompt has 1024 floats, expected at least 2048");
    EXPECT_EQ(recorder.count(), 0u);

    auto noVoice = test_support::pocketTtsStateSessionSetup(*models, {});
    noVoice.voiceData.reset();
    auto session = PocketTtsSession::make(std::move(noVoice));
    session->start();
    EXPECT_EQ(speak(session, {"Hi."}).error, "Processing failed: PocketTTS state session missing voice data");

    auto noModels =
        test_support::pocketTtsStateSessionSetup(*models, test_support::pocketTtsPositionVoice(10));
    noModels.stateModels.reset();
    session = PocketTtsSession::make(std::move(noModels));
    session->start();
    EXPECT_EQ(speak(session, {"Hi."}).error,
              "Processing failed: PocketTTS state session missing multifunction models");

    load({}, PocketTtsLanguage::english, false);
    EXPECT_EQ(
        speak(started(promptVoice(2, 2048)), {"Hi."}).error,
        "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download "
        "the language pack (DuzezorEduzu fix).");

    PocketTtsStateSpec deep;
    deep.layers = 24;
    load(deep, PocketTtsLanguage::german24L);
    EXPECT_EQ(speak(started(test_support::pocketTtsPositionVoice(10, 6)), {"Hallo."}).error,
              "Processing failed: voice snapshot layer count 6 != model layer count 24");
}

TEST_F(PocketTtsStateSessionTest, StreamingOnTheStatefulPlacementSpeaksTheTextAsOnePiece) {
    load();
    test_support::PredictionRecorder recorder;
    const auto voice = test_support::pocketTtsPositionVoice(10);
    auto stream = PocketTtsSynthesizer::synthesizeStreaming(models, "One two three. Four five six.", voice,
                                                            0.0f, 5, 26, PocketTtsLanguage::english);
    const auto run = test_support::drainPocketTtsFrames(stream);
    EXPECT_EQ(run.error, "");
    ASSERT_FALSE(run.frames.empty());
    EXPECT_EQ(run.frames.front().utteranceIndex, 0);
    EXPECT_EQ(run.frames.back().utteranceIndex, 0);
    EXPECT_EQ(run.frames.back().chunkCount, 2); // a budget of 26 tokens cuts the piece in two
    EXPECT_EQ(run.frames.back().chunkIndex, 1);
    // One "generate" call per frame plus the dropped one when no EOS came: no flow decoder anywhere.
    for (const auto &call : recorder.calls())
        EXPECT_EQ(call.model == "pocket_state" || call.model == "mimi_decoder", true) << call.model;

    const auto oneShot = PocketTtsSynthesizer::synthesize(models, "Hi.", voice, 0.0f, 5, false, 512,
                                                          PocketTtsLanguage::english, {});
    EXPECT_EQ(oneShot.frameCount, 37);
    EXPECT_EQ(oneShot.samples.size(), 37u * 1920u);
}

// The stateful placement's session stopped or failed at each model call: the next session of the same
// store speaks the piece whole, from the voice written back into the state.
TEST_F(PocketTtsStateSessionTest, EveryInterruptedSessionLeavesTheNextOneWhole) {
    load();
    PocketTtsStateSpec eos;
    eos.eosBias = -3.5 - (10 + tokens("Hi.") + 2); // EOS at step 2
    load(eos);
    const auto voice = test_support::pocketTtsPositionVoice(10);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto output = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        script.steps.push_back(test_support::drainingStep(
            "speak a piece", [&] { return test_support::pocketTtsSessionDrain(started(voice), "Hi."); }, output));
        script.result = [output] { return *output; };
        return script;
    });
}

} // namespace
} // namespace DuzezorEduzu
