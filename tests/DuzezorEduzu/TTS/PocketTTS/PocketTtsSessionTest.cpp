#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;
using test_support::PocketTtsGenerationSpec;

test_support::PocketTtsStreamRun drainSession(PocketTtsFrameStream &stream) {
    return test_support::drainPocketTtsFrames(stream);
}

const std::string sessionThreeSentences = "One two three. Four five six. Seven eight nine.";
const std::string sessionFiveWords = "One two three four five.";

class PocketTtsSessionTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketsession"};
    fs::path root = folder.path() / "cache";
    std::shared_ptr<PocketTtsModelStore> models;

    void load(const PocketTtsGenerationSpec &spec = {}) { models = test_support::loadPocketTtsGenerationStore(root, spec); }

    int conditioned(const std::string &text, int voiceOffset) const {
        return test_support::pocketTtsConditionedPosition(*models, text, voiceOffset);
    }

    PocketTtsSession::KVCacheSetup setup(int voiceOffset, int maxTokens = 512) const {
        auto voice = emptyKVCacheState(6, false);
        for (auto &position : voice.positions)
            position->setValue(0, voiceOffset);
        return test_support::pocketTtsSessionSetup(*models, std::move(voice), maxTokens);
    }

    static std::shared_ptr<PocketTtsSession> started(PocketTtsSession::KVCacheSetup s) {
        auto session = PocketTtsSession::make(std::move(s));
        session->start();
        return session;
    }
};

TEST_F(PocketTtsSessionTest, PiecesAreSpokenInOrderWithTheirUtteranceIndex) {
    // EOS at every first step: short chunks give that frame and four more.
    PocketTtsGenerationSpec eos;
    eos.eosBias = 1000.0;
    load(eos);
    test_support::LogCapture log("PocketTtsSession");
    auto session = started(setup(10, 26));
    auto stream = session->frames();
    session->enqueue(" \n\t ");
    session->enqueue("One two three. Four five six.");
    session->enqueue("  Seven eight nine.\n");
    session->finish();
    const auto run = drainSession(stream);
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(run.frames.size(), 3u * 5u);
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        const auto &frame = run.frames[k];
        const bool first = k < 10;
        EXPECT_EQ(frame.utteranceIndex, first ? 0 : 1);
        EXPECT_EQ(frame.chunkCount, first ? 2 : 1);
        EXPECT_EQ(frame.chunkIndex, first ? static_cast<int>(k / 5) : 0);
        EXPECT_EQ(frame.frameIndex, static_cast<int>(k % 5));
    }
    // Every chunk starts from the voice alone: its first frame sits right after its own text.
    EXPECT_EQ(run.frames[10].samples[0], static_cast<float>(conditioned("Seven eight nine.", 10)));
    EXPECT_EQ(log.startingWith("Session enqueued ").size(), 2u);
    EXPECT_TRUE(log.has("Session enqueued 'One two three. Four five six.', 2 chunk(s)"));
    EXPECT_TRUE(log.has("Session enqueued 'Seven eight nine.', 1 chunk(s)"));
    EXPECT_EQ(log.startingWith("Session chunk 0: '").size(), 2u);
    EXPECT_EQ(log.startingWith("Session chunk 1: '").size(), 1u);
    EXPECT_EQ(log.startingWith("Session chunk 0 EOS at step 0").size(), 2u);

    // The stream has ended, so the text input has too.
    test_support::PredictionRecorder recorder;
    session->enqueue("More text.");
    session->cancel();
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PocketTtsSessionTest, FinishingFirstEndsTheStreamWithoutFrames) {
    load();
    auto session = started(setup(10));
    auto stream = session->frames();
    EXPECT_THROW(session->frames(), std::logic_error);
    session->finish();
    const auto run = drainSession(stream);
    EXPECT_TRUE(run.frames.empty());
    EXPECT_EQ(run.error, "");
}

TEST_F(PocketTtsSessionTest, EosAndTheCacheRoomEndChunksAsInOneShotSynthesis) {
    load();
    const int p = conditioned(sessionFiveWords, 10);
    PocketTtsGenerationSpec eos;
    eos.eosBias = -3.5 - (p + 4); // EOS at step 4
    load(eos);
    test_support::LogCapture log("PocketTtsSession");
    {
        auto session = started(setup(10));
        auto stream = session->frames();
        session->enqueue(sessionFiveWords);
        session->finish();
        const auto run = drainSession(stream);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.frames.size(), 7u); // frames 0 to 4 + 1 + 1
        EXPECT_TRUE(log.has("Session chunk 0 EOS at step 4"));
    }

    // Without EOS the estimate ends a chunk when the cache has more room, and the next piece follows.
    load();
    {
        auto session = started(setup(10));
        auto stream = session->frames();
        session->enqueue("Hi.");
        session->enqueue("Yes.");
        session->finish();
        const auto run = drainSession(stream);
        EXPECT_EQ(run.error, "");
        ASSERT_EQ(run.frames.size(), 2u * 37u);
        EXPECT_EQ(run.frames.back().utteranceIndex, 1);
    }

    // Conditioning ends at 500: 12 frames of room against an estimate of 37. One word is never cut.
    const std::string word = "Supercalifragilistic.";
    auto session = started(setup(500 - conditioned(word, 0)));
    auto stream = session->frames();
    session->enqueue(word);
    session->enqueue(sessionFiveWords); // never spoken
    const auto run = drainSession(stream);
    EXPECT_EQ(run.frames.size(), 12u);
    EXPECT_EQ(run.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
                         "text: conditioning ended at position 500, capacity 512");
}

TEST_F(PocketTtsSessionTest, TheVoiceLimitsTheChunkSize) {
    load();
    const auto session = PocketTtsSession::make(setup(125));
    EXPECT_EQ(session->voiceCachePosition(), 125);
    EXPECT_EQ(session->maxTokensPerChunk(), 386);
    EXPECT_EQ(PocketTtsSession::make(setup(0))->maxTokensPerChunk(), 511);
    EXPECT_THROW(PocketTtsSession::make(setup(511)), PocketTTSError);
}

// start() out of turn: a second one, while speaking or after the end, changes nothing; a session
// never started ends its frames with an error once its text ends, instead of leaving the reader waiting.
TEST_F(PocketTtsSessionTest, StartOutOfTurnNeitherEndsTheProcessNorStrandsTheReader) {
    PocketTtsGenerationSpec eos;
    eos.eosBias = 1000.0; // five frames per chunk
    load(eos);
    struct Case {
        const char *name;
        int startsBefore; // start() calls before the text
        bool startAfterEnd;
        bool cancelInstead; // end the text with cancel() rather than finish()
        std::size_t frames;
        std::string error;
    };
    const std::string neverStarted = "Processing failed: PocketTTS session ended before it was started";
    const Case cases[] = {
        {"started twice", 2, false, false, 5, ""},
        {"started again after the end", 1, true, false, 5, ""},
        {"never started, finished", 0, false, false, 0, neverStarted},
        {"never started, cancelled", 0, false, true, 0, neverStarted},
        {"never started, finished, then started", 0, true, false, 0, neverStarted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("PocketTtsSession");
        auto session = PocketTtsSession::make(setup(10));
        for (int i = 0; i < c.startsBefore; ++i)
            session->start();
        auto stream = session->frames();
        session->enqueue("Hi.");
        if (c.cancelInstead)
            session->cancel();
        else
            session->finish();
        const auto run = drainSession(stream);
        if (c.startAfterEnd)
            session->start();
        EXPECT_EQ(run.frames.size(), c.frames);
        EXPECT_EQ(run.error, c.error);
        const bool repeated =
            c.startsBefore + (c.startAfterEnd ? 1 : 0) > 1 || (c.startsBefore == 0 && c.startAfterEnd);
        EXPECT_EQ(log.containing("start() called again").size(), repeated ? 1u : 0u);
    }
}

TEST_F(PocketTtsSessionTest, TextIsPrefilledTokenByTokenWithoutTheBatchedModel) {
    load();
    auto s = setup(10);
    const auto single = platform::coreml::MLModel::load(test_support::writePocketTtsCondStep(folder.path(), {}));
    s.condModel = single;
    s.useCondPrefill = false;
    auto session = started(std::move(s));
    test_support::PredictionRecorder recorder;
    auto stream = session->frames();
    session->enqueue("Hi.");
    session->finish();
    const auto run = drainSession(stream);
    EXPECT_EQ(run.error, "");
    const auto tokens = conditioned("Hi.", 0);
    EXPECT_EQ(recorder.callsOf("cond_step").size(), static_cast<std::size_t>(tokens));
    EXPECT_TRUE(recorder.callsOf("cond_prefill").empty());
    EXPECT_EQ(run.frames.front().samples[0], static_cast<float>(10 + tokens));
}

TEST_F(PocketTtsSessionTest, AMisconfiguredSessionFailsItsFirstChunk) {
    load();
    auto s = setup(10);
    s.stepModel.reset();
    auto session = started(std::move(s));
    auto stream = session->frames();
    session->enqueue("Hello.");
    EXPECT_EQ(drainSession(stream).error,
              "Processing failed: PocketTTS session misconfigured: IO models missing");
}

TEST_F(PocketTtsSessionTest, CancellingMidChunkKeepsTheFramesAndEndsCleanly) {
    load();
    auto session = started(setup(10));
    auto stream = session->frames();
    session->enqueue(sessionThreeSentences);
    ASSERT_TRUE(stream.next());
    session->cancel(); // returns once generation has ended
    test_support::PredictionRecorder recorder;
    session->enqueue("Later text.");
    const auto rest = drainSession(stream);
    EXPECT_EQ(rest.error, "");
    EXPECT_LT(rest.frames.size(), 61u);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PocketTtsSessionTest, AnAbandonedStreamStopsGeneration) {
    load();
    test_support::PredictionRecorder recorder;
    auto session = started(setup(10));
    {
        auto stream = session->frames();
        session->enqueue(sessionThreeSentences);
        ASSERT_TRUE(stream.next());
    }
    session->cancel(); // waits for the generation thread, which the abandoned stream already stopped
    EXPECT_LT(recorder.callsOf("flowlm_step").size(), 62u);
}

TEST_F(PocketTtsSessionTest, AFailingChunkEndsTheStreamAfterTheFramesBeforeIt) {
    PocketTtsGenerationSpec eos;
    eos.eosBias = 1000.0; // each chunk: five frames, then one step whose output is dropped
    load(eos);
    auto session = started(setup(10, 26));
    test_support::PredictionRecorder recorder;
    recorder.failCall("flowlm_step", 6 + 3); // the third step of the second chunk
    auto stream = session->frames();
    session->enqueue(sessionThreeSentences);
    session->enqueue(sessionFiveWords);
    session->finish();
    const auto run = drainSession(stream);
    ASSERT_EQ(run.frames.size(), 7u);
    EXPECT_EQ(run.frames[4].chunkIndex, 0);
    EXPECT_EQ(run.frames[6].chunkIndex, 1);
    EXPECT_EQ(run.frames[6].frameIndex, 1);
    EXPECT_EQ(run.error, "injected failure of flowlm_step");
    EXPECT_EQ(recorder.callsOf("flowlm_step").size(), 9u);
}

} // namespace
} // namespace DuzezorEduzu
