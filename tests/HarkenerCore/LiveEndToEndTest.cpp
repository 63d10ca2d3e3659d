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
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <sstream>

namespace HarkenerCore {
namespace {

// Sentences of 2 to 6 "he" syllables, 1.2 s apart, after 0.5 s of silence.
const std::vector<int> kEndToEndSentenceWords = {2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 2, 3};

std::vector<float> endToEndSentences() {
    std::vector<float> audio(8000, 0.0f);
    for (int words : kEndToEndSentenceWords) {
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
        auto engine = std::make_shared<HarkenerEngine>(testsupport::writeEngineFolder(folder_ / "models"),
                                                       testsupport::writeEngineDetector(folder_.path()));
        engine->load();
        ASSERT_TRUE(engine->hasVoiceDetector());
        engine_ = std::make_shared<EndToEndEngine>(engine);
    }

    testsupport::AudioFixtureFolder folder_;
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

} // namespace
} // namespace HarkenerCore
