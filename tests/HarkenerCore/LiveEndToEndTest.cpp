// The live loop with the real engine over generated models (the token-coded recogniser hears each
// "he" syllable as a word; the detector follows the audio's energy), fed by the file replay and by
// the recorder from a private PulseAudio daemon.
#include "HarkenerCore/AudioRecorder.h"
#include "HarkenerCore/FileAudioSource.h"
#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/LiveHarkener.h"

#include "platform/sys/ManualClock.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/InterruptionTable.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <sstream>

namespace HarkenerCore {
namespace {

// Sentences of 2 to 6 "he" syllables, 1.2 s apart, after 0.5 s of silence.
const std::vector<int> kEndToEndSentenceWords = {2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 2, 3};

std::vector<float> endToEndSentences(const std::vector<int> &sentenceWords = kEndToEndSentenceWords) {
    std::vector<float> audio(8000, 0.0f);
    for (int words : sentenceWords) {
        for (int k = 0; k < words; ++k) {
            tokencoded::appendSyllable(audio, 1, 4, 0.3f);
            tokencoded::appendSilence(audio, 2);
        }
        tokencoded::appendSilence(audio, 15);
    }
    return audio;
}

int endToEndWordCount(const std::string &text) {
    std::istringstream in(text);
    std::string word;
    int n = 0;
    while (in >> word)
        n += word == "he" ? 1 : 1000; // anything but "he" spoils the count
    return n;
}

// The engine with a record of the pieces it was given, in the order it recognised them.
class EndToEndEngine final : public LiveEngine {
public:
    explicit EndToEndEngine(std::shared_ptr<HarkenerEngine> engine) : engine_(std::move(engine)) {}
    Transcript transcribe(std::vector<float> samples, std::stop_token stop) override {
        Transcript t = engine_->transcribe(std::move(samples), stop);
        std::lock_guard lock(mutex_);
        texts_.push_back(t.text);
        return t;
    }
    std::optional<int64_t> livePause(std::span<const float> samples) const override {
        return engine_->livePause(samples);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::shared_ptr<HarkenerEngine> engine_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// True when the pieces' word counts group the endToEndSentences in their order, none split.
bool endToEndGroupsInOrder(const std::vector<std::string> &pieces) {
    size_t next = 0;
    for (const std::string &piece : pieces) {
        int words = endToEndWordCount(piece);
        while (words > 0 && next < kEndToEndSentenceWords.size())
            words -= kEndToEndSentenceWords[next++];
        if (words != 0)
            return false;
    }
    return next == kEndToEndSentenceWords.size();
}

class LiveEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        harkener_ = std::make_shared<HarkenerEngine>(testsupport::writeEngineFolder(folder_ / "models"),
                                                     testsupport::writeEngineDetector(folder_.path()));
        harkener_->load();
        ASSERT_TRUE(harkener_->hasVoiceDetector());
        engine_ = std::make_shared<EndToEndEngine>(harkener_);
    }

    testsupport::AudioFixtureFolder folder_;
    std::shared_ptr<HarkenerEngine> harkener_;
    std::shared_ptr<EndToEndEngine> engine_;
    test_support::ScopedEnv limit_{"HARKENER_ALL_AT_ONCE_UP_TO", "0"};
    const int totalWords_ = std::accumulate(kEndToEndSentenceWords.begin(), kEndToEndSentenceWords.end(), 0);
};

TEST_F(LiveEndToEnd, AFileReplayIsCutAtPausesAndJoinedInOrder) {
    const std::vector<float> audio = endToEndSentences();
    const auto file = folder_ / "sentences.wav";
    testsupport::writeBytes(file, testsupport::wavBytes16({audio}, 16000));
    platform::sys::ManualClock clock(false);
    auto source = std::make_shared<FileAudioSource>(file, 20, 1, std::nullopt, clock);
    LiveHarkener live(engine_, source, clock);
    live.start();
    clock.waitForSleepers(1, std::chrono::seconds(10));
    // Each tick brings 14 s of audio at 20 times real time and cuts at most one piece.
    for (int tick = 0; tick < 8; ++tick) {
        const size_t sleeps = clock.sleeps().size();
        clock.advance(LiveHarkener::pollInterval);
        ASSERT_TRUE(test_support::waitUntil([&] { return clock.sleeps().size() > sleeps; }));
    }
    ASSERT_TRUE(source->done());
    const auto result = live.finish();
    const auto pieces = engine_->texts();
    EXPECT_GE(pieces.size(), 3u) << "the loop cut too little";
    EXPECT_TRUE(endToEndGroupsInOrder(pieces)) << ::testing::PrintToString(pieces);
    EXPECT_EQ(endToEndWordCount(result.text), totalWords_) << result.text;
    EXPECT_DOUBLE_EQ(result.seconds, static_cast<double>(audio.size()) / 16000.0);
}

TEST_F(LiveEndToEnd, TheRecorderFeedsTheLoopFromThePrivateDaemon) {
    // 16 kHz mono: the token-coded models count zero crossings, and a rate conversion's ringing in the
    // silent gaps would read as words (the conversion has its own tests).
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    const std::vector<float> audio = endToEndSentences();
    std::vector<float> frames = audio;
    frames.resize(frames.size() + 8192, 0.0f); // pushes the last block through

    auto recorder = std::make_shared<AudioRecorder>();
    LiveHarkener live(engine_, recorder);
    live.start();
    // The pipe source posts as fast as it is written; a microphone never outruns its reader, so the
    // writes wait for the recorder to keep up, or the server's queue would drop audio.
    constexpr size_t kChunk = 8000;
    for (size_t at = 0; at < frames.size(); at += kChunk) {
        const size_t n = std::min(kChunk, frames.size() - at);
        std::vector<float> chunk(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                 frames.begin() + static_cast<std::ptrdiff_t>(at + n));
        ASSERT_EQ(pulse.writeFrames(chunk), n);
        const auto consumed = static_cast<int64_t>(at) - 8192;
        ASSERT_TRUE(test_support::waitUntil([&] { return recorder->sampleCount() >= consumed; }));
    }
    const auto expected = static_cast<int64_t>(audio.size());
    ASSERT_TRUE(test_support::waitUntil([&] { return recorder->sampleCount() >= expected; }))
        << "the recording stopped at " << recorder->sampleCount();
    ASSERT_TRUE(test_support::waitUntil([&] { return !engine_->texts().empty(); })) << "nothing was cut";
    const auto result = live.finish();
    EXPECT_TRUE(endToEndGroupsInOrder(engine_->texts())) << ::testing::PrintToString(engine_->texts());
    EXPECT_EQ(endToEndWordCount(result.text), totalWords_) << result.text;
}

// The engine for the interruption rows: counts the cuts it chose and the pieces it ended, so a tick
// can wait until every piece it cut is recognised and the model calls come in one order every run.
class LiveRowEngine final : public LiveEngine {
public:
    explicit LiveRowEngine(std::shared_ptr<HarkenerEngine> engine) : engine_(std::move(engine)) {}
    Transcript transcribe(std::vector<float> samples, std::stop_token stop) override {
        struct Ended {
            std::atomic<int> &count;
            ~Ended() { ++count; }
        } ended{piecesEnded};
        return engine_->transcribe(std::move(samples), stop);
    }
    std::optional<int64_t> livePause(std::span<const float> samples) const override {
        const auto cut = engine_->livePause(samples);
        if (cut && *cut > 0)
            ++cuts;
        return cut;
    }
    mutable std::atomic<int> cuts{0};
    std::atomic<int> piecesEnded{0};

private:
    std::shared_ptr<HarkenerEngine> engine_;
};

// The file replay of the first test, made to fail at each model call in turn (the cut search on the
// loop's thread, the pieces' recognition, the rest's at finish): finish() returns the uninterrupted
// text (a failed cut search is tried again at the next tick), or refuses naming the stretch of the
// recording whose words are missing. A stop is cancel(), which keeps nothing by design: no stop rows.
TEST_F(LiveEndToEnd, EveryFailedModelCallKeepsTheTextOrNamesTheStretchLost) {
    // 16 s: one piece cut at the first tick, the rest at finish.
    const std::vector<int> sentenceWords = {2, 3, 4, 5, 6};
    const auto file = folder_ / "sentences.wav";
    testsupport::writeBytes(file, testsupport::wavBytes16({endToEndSentences(sentenceWords)}, 16000));
    const auto engine = harkener_;
    const auto subject = [&] {
        auto failure = std::make_shared<std::exception_ptr>();
        auto text = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        script.steps.push_back(
            {"replay and finish",
             [engine, file, failure, text](std::stop_token) {
                 auto rowEngine = std::make_shared<LiveRowEngine>(engine);
                 platform::sys::ManualClock clock(false);
                 auto source = std::make_shared<FileAudioSource>(file, 20, 1, std::nullopt, clock);
                 LiveHarkener live(rowEngine, source, clock);
                 live.start();
                 clock.waitForSleepers(1, std::chrono::seconds(10));
                 for (int tick = 0; tick < 2; ++tick) {
                     const size_t sleeps = clock.sleeps().size();
                     clock.advance(LiveHarkener::pollInterval);
                     if (!test_support::waitUntil([&] {
                             return clock.sleeps().size() > sleeps &&
                                    rowEngine->piecesEnded.load() == rowEngine->cuts.load();
                         }))
                         throw std::logic_error("the loop did not tick");
                 }
                 if (!source->done() || rowEngine->cuts.load() == 0)
                     throw std::logic_error("the replay did not end with a piece cut");
                 try {
                     *text = live.finish().text;
                 } catch (...) {
                     *failure = std::current_exception();
                     throw;
                 }
             },
             [failure] { std::rethrow_exception(*failure); }});
        script.result = [text] { return *text; };
        return script;
    };
    const auto reference = test_support::InterruptionRunner::reference(subject);
    ASSERT_EQ(endToEndWordCount(reference.result), 20) << reference.result;
    const auto rows = test_support::InterruptionRunner::rows(reference, false);
    std::printf("interruption table: %zu rows over %d model calls\n", rows.size(), reference.modelCalls);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label() + " of " + std::to_string(reference.modelCalls));
        const auto outcome = test_support::InterruptionRunner::run(subject, row);
        EXPECT_TRUE(outcome.fired);
        if (outcome.refused)
            EXPECT_NE(outcome.refusal.find("could not transcribe the recording from "), std::string::npos)
                << "refused without naming what was lost: " << outcome.refusal;
        else
            EXPECT_EQ(outcome.result, reference.result) << "the text differs from the uninterrupted run";
    }
}

} // namespace
} // namespace HarkenerCore
