#include "harkener-speech/Meetings/MeetingLiveLoop.h"
#include "harkener-speech/Meetings/ScriptedReplaySource.h"
#include "harkener-speech/PieceJson.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using harkener::LivePiece;
using harkener::MeetingLiveLoop;
using harkener::ScriptedReplaySource;

namespace {

// An engine whose pause search and transcriptions follow the test's script. Transcription i (from 0)
// gives the text "piece i" with one word at 0.5 s, or fails, or waits for `release` (a cancelled
// wait ends with a cancellation, as the real engine's progress check does).
class MeetingScriptEngine final : public harkener::Engine {
public:
    std::optional<int64_t> cut;
    bool holdPause = false;
    bool failPause = false;
    int failingCall = -1;
    int heldCall = -1;
    std::vector<int> silentCalls; // calls whose text is empty

    std::filesystem::path modelDirectory() const override { return {}; }
    std::filesystem::path vadFile() const override { return {}; }
    void load() override {}
    bool hasVoiceDetector() override { return true; }
    HarkenerCore::Transcript transcribe(const std::vector<float> &) override { return {}; }
    HarkenerCore::Transcript transcribe(const std::filesystem::path &, std::stop_token) override {
        return {};
    }
    std::optional<std::vector<std::pair<int64_t, int64_t>>>
    speechRanges(const std::vector<float> &) override {
        return std::nullopt;
    }

    std::optional<int64_t> livePause(const std::vector<float> &samples) override {
        std::unique_lock lock(mutex_);
        pauseSizes.push_back(samples.size());
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdPause || released_; });
        if (failPause)
            throw std::runtime_error("pause search failed");
        return cut;
    }

    HarkenerCore::TimedTranscript transcribeTimed(const std::vector<float> &samples,
                                                  std::function<bool(int, int)> progress) override {
        int call = 0;
        {
            std::lock_guard lock(mutex_);
            call = static_cast<int>(pieceSizes.size());
            pieceSizes.push_back(samples.size());
            changed_.notify_all();
        }
        // Counts every way out, failures included.
        struct MeetingScriptReturn {
            std::atomic<int> &count;
            ~MeetingScriptReturn() { ++count; }
        } counted{returnedCalls};
        if (call == failingCall)
            throw std::runtime_error("recognition failed");
        if (call == heldCall)
            while (!released()) {
                if (progress && !progress(0, 1))
                    throw DuzezorEduzu::CancellationError();
                std::this_thread::yield();
            }
        HarkenerCore::TimedTranscript result;
        if (samples.size() < 1600 ||
            std::find(silentCalls.begin(), silentCalls.end(), call) != silentCalls.end())
            return result;
        result.transcript.text = "piece " + std::to_string(call);
        result.pieces.push_back({0, 1, result.transcript.text, {{"word", 0.5, 0.75}}, true});
        return result;
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }
    std::size_t pauseCount() {
        std::lock_guard lock(mutex_);
        return pauseSizes.size();
    }
    std::vector<std::size_t> transcribed() {
        std::lock_guard lock(mutex_);
        return pieceSizes;
    }

    std::atomic<int> returnedCalls{0};
    std::vector<std::size_t> pauseSizes;
    std::vector<std::size_t> pieceSizes;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

class MeetingLiveLoopTest : public ::testing::Test {
protected:
    // A meeting over `seconds` of audio whose ticks see `counts`.
    std::shared_ptr<MeetingLiveLoop> meeting(double seconds, std::vector<int64_t> counts) {
        source = std::make_shared<ScriptedReplaySource>(
            std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.25f), std::move(counts));
        auto made = std::make_shared<MeetingLiveLoop>(
            engine, source,
            [this](const LivePiece &piece) {
                std::lock_guard lock(mutex);
                reported.push_back(piece);
            },
            [this](const std::string &failure) {
                std::lock_guard lock(mutex);
                failures.push_back(failure);
            },
            clock);
        made->start();
        return made;
    }
    // Lets the loop tick once and waits until that tick has ended (the loop sleeps again).
    void tickOnce() {
        clock.waitForSleepers(1);
        const std::size_t before = clock.sleeps().size();
        clock.advance(MeetingLiveLoop::tickInterval);
        ASSERT_TRUE(test_support::waitUntil([&] { return clock.sleeps().size() > before; })) << "tick ended";
    }
    std::vector<LivePiece> reportedPieces() {
        std::lock_guard lock(mutex);
        return reported;
    }
    std::vector<std::string> reportedFailures() {
        std::lock_guard lock(mutex);
        return failures;
    }

    platform::sys::ManualClock clock{false};
    std::shared_ptr<MeetingScriptEngine> engine = std::make_shared<MeetingScriptEngine>();
    std::shared_ptr<ScriptedReplaySource> source;
    std::mutex mutex;
    std::vector<LivePiece> reported;
    std::vector<std::string> failures;
};

} // namespace

TEST_F(MeetingLiveLoopTest, AMeetingWithinTheLimitIsTranscribedAtFinishAsOnePiece) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", nullptr);
    engine->cut = 50000;
    auto live = meeting(240, {960000, 1920000, 3840000});
    for (int i = 0; i < 3; ++i)
        tickOnce();
    EXPECT_EQ(live->ticks(), (std::vector<int64_t>{960000, 1920000, 3840000}));
    EXPECT_EQ(engine->pauseCount(), 0u);

    const auto result = live->finish();
    EXPECT_EQ(result.text, "piece 0");
    EXPECT_EQ(result.seconds, 240.0);
    ASSERT_EQ(result.pieces.size(), 1u);
    EXPECT_EQ(result.pieces[0].start, 0);
    EXPECT_EQ(result.pieces[0].count, 3840000);
    EXPECT_EQ(reportedPieces().size(), 1u);
    EXPECT_TRUE(live->cuts().empty());
    EXPECT_TRUE(source->cuts().empty());
}

TEST_F(MeetingLiveLoopTest, PastTheLimitTwelveSecondsAfterTheLastCutAreNeededForAPause) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    engine->cut = 100000;
    engine->silentCalls = {1};
    auto live = meeting(20, {191999, 192000});
    tickOnce();
    EXPECT_EQ(engine->pauseCount(), 0u);
    EXPECT_TRUE(live->cuts().empty());
    tickOnce();
    EXPECT_EQ(engine->pauseSizes, std::vector<std::size_t>{192000});
    EXPECT_EQ(live->cuts(), std::vector<int64_t>{100000});
    EXPECT_EQ(source->cuts(), std::vector<int64_t>{100000}); // the cut samples were let go
    ASSERT_TRUE(test_support::waitUntil([&] { return reportedPieces().size() == 1; })) << "first piece";
    EXPECT_EQ(reportedPieces()[0].start, 0);
    EXPECT_EQ(reportedPieces()[0].count, 100000);

    // The rest transcribes to no text: neither reported nor kept, but its seconds count.
    const auto result = live->finish();
    EXPECT_EQ(engine->transcribed(), (std::vector<std::size_t>{100000, 220000}));
    EXPECT_EQ(result.text, "piece 0");
    EXPECT_EQ(result.seconds, 20.0);
    ASSERT_EQ(result.pieces.size(), 1u);
    EXPECT_EQ(reportedPieces().size(), 1u);
    EXPECT_EQ(live->ticks(), (std::vector<int64_t>{191999, 192000}));
}

TEST_F(MeetingLiveLoopTest, FinishRightAfterACutQueuesTheEmptyRest) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    engine->cut = 192000;
    auto live = meeting(12, {192000});
    tickOnce();
    EXPECT_EQ(live->cuts(), std::vector<int64_t>{192000});
    const auto result = live->finish();
    EXPECT_EQ(engine->transcribed(), (std::vector<std::size_t>{192000, 0}));
    EXPECT_EQ(result.pieces.size(), 1u);
    EXPECT_EQ(result.seconds, 12.0);
}

TEST_F(MeetingLiveLoopTest, ACancelDuringThePauseSearchCutsNothingAndDropsTheTick) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    engine->cut = 100000;
    engine->holdPause = true;
    auto live = meeting(20, {300000});
    clock.waitForSleepers(1);
    clock.advance(MeetingLiveLoop::tickInterval);
    ASSERT_TRUE(test_support::waitUntil([&] { return engine->pauseCount() == 1; })) << "pause search";
    EXPECT_EQ(live->ticks(), std::vector<int64_t>{300000});
    live->cancel();
    engine->release();
    ASSERT_TRUE(test_support::waitUntil([&] { return live->ticks().empty(); })) << "tick removed";
    EXPECT_TRUE(live->cuts().empty());
    EXPECT_TRUE(source->cuts().empty());
    EXPECT_TRUE(engine->transcribed().empty());
}

TEST_F(MeetingLiveLoopTest, AFailedPieceFailsFinishAndNothingIsReportedAfterIt) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    engine->cut = 100000;
    engine->failingCall = 0;
    engine->heldCall = 1;
    auto live = meeting(30, {192000, 292000});
    tickOnce();
    tickOnce();
    EXPECT_EQ(live->cuts(), (std::vector<int64_t>{100000, 200000}));
    ASSERT_TRUE(test_support::waitUntil([&] { return engine->transcribed().size() == 2; })) << "second piece";
    EXPECT_THROW(
        {
            try {
                live->finish();
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "recognition failed");
                throw;
            }
        },
        std::runtime_error);
    // The piece still transcribing was cancelled and had ended before the failure came out.
    EXPECT_EQ(engine->returnedCalls.load(), 2);
    engine->release();
    live.reset(); // joins whatever still runs
    EXPECT_TRUE(reportedPieces().empty());
    EXPECT_EQ(engine->transcribed().size(), 2u); // the rest after the last cut never ran
}

TEST_F(MeetingLiveLoopTest, AFailedTickEndsTheTickLoopAndHandsOverTheFailure) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    engine->failPause = true;
    auto live = meeting(20, {192000, 300000});
    clock.waitForSleepers(1);
    clock.advance(MeetingLiveLoop::tickInterval);
    ASSERT_TRUE(test_support::waitUntil([&] { return !reportedFailures().empty(); })) << "failure";
    EXPECT_EQ(reportedFailures(), std::vector<std::string>{"pause search failed"});
    EXPECT_EQ(clock.sleeps().size(), 1u) << "no tick after the failure";
    EXPECT_EQ(live->ticks(), std::vector<int64_t>{192000});
    // The failure did not leave the loop's thread; the meeting can still be ended.
    live->cancel();
    EXPECT_TRUE(reportedPieces().empty());
}

// A meeting within the limit is transcribed whole by finish: a cancel that comes meanwhile must
// end that transcription (minutes of audio), not leave it running with its result thrown away.
TEST_F(MeetingLiveLoopTest, ACancelEndsTheTranscriptionFinishRunsAllAtOnce) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", nullptr);
    engine->heldCall = 0;
    auto live = meeting(20, {320000});
    tickOnce();
    auto finished = std::async(std::launch::async, [&] { return live->finish(); });
    ASSERT_TRUE(test_support::waitUntil([&] { return engine->transcribed().size() == 1; })) << "finish began";
    live->cancel();
    const bool ended = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the cancel did not reach the transcription of finish";
    if (!ended)
        engine->release(); // so the test ends
    EXPECT_THROW(finished.get(), std::exception) << "finish returned a text after the cancel";
    EXPECT_TRUE(reportedPieces().empty());
}

// One meeting per object: a second start, and a finish before start or after the meeting ended,
// are refused instead of restarting the source or reporting a partial or empty text as the result.
TEST_F(MeetingLiveLoopTest, CallsOutOfOrderAreRefused) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", nullptr);
    auto live = meeting(20, {320000});
    EXPECT_THROW(live->start(), std::logic_error);
    live->finish();
    EXPECT_THROW(live->finish(), std::logic_error) << "finish twice";
    EXPECT_THROW(live->start(), std::logic_error) << "start after finish";
    live->cancel(); // harmless once ended

    auto cancelled = meeting(20, {320000});
    cancelled->cancel();
    EXPECT_THROW(cancelled->finish(), std::logic_error) << "finish after cancel";

    auto unstarted = std::make_shared<MeetingLiveLoop>(engine, source, nullptr, nullptr, clock);
    EXPECT_THROW(unstarted->finish(), std::logic_error) << "finish before start";
    unstarted->cancel();
    EXPECT_THROW(unstarted->start(), std::logic_error) << "start after cancel";
    EXPECT_EQ(engine->transcribed().size(), 1u) << "only the first meeting was transcribed";
}

// A recording whose final read fails (a file grown past what a WAV file holds): finish fails,
// and the pieces still queued must end with it, not go on and report after the failure.
TEST_F(MeetingLiveLoopTest, AStopThatFailsEndsThePiecesStillQueued) {
    test_support::ScopedEnv limit("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    struct FailingStop final : HarkenerCore::LiveAudioSource {
        std::shared_ptr<ScriptedReplaySource> inner;
        void start() override { inner->start(); }
        int64_t stop() override { throw std::runtime_error("the file grew past what a WAV file holds"); }
        int64_t sampleCount() override { return inner->sampleCount(); }
        std::vector<float> samples(int64_t from, int64_t to) override { return inner->samples(from, to); }
        void discard(int64_t before) override { inner->discard(before); }
    };
    engine->cut = 100000;
    engine->heldCall = 0;
    auto failing = std::make_shared<FailingStop>();
    failing->inner = std::make_shared<ScriptedReplaySource>(std::vector<float>(20 * 16000, 0.25f),
                                                            std::vector<int64_t>{192000});
    auto live = std::make_shared<MeetingLiveLoop>(
        engine, failing,
        [this](const LivePiece &piece) {
            std::lock_guard lock(mutex);
            reported.push_back(piece);
        },
        nullptr, clock);
    live->start();
    tickOnce();
    ASSERT_TRUE(test_support::waitUntil([&] { return engine->transcribed().size() == 1; })) << "piece began";
    EXPECT_THROW(live->finish(), std::runtime_error);
    // The held piece sees the stop through its progress check and ends without a report.
    ASSERT_TRUE(test_support::waitUntil([&] { return engine->returnedCalls.load() == 1; }))
        << "the queued piece went on after finish failed";
    EXPECT_TRUE(reportedPieces().empty());
    engine->release();
}

TEST(LivePieceJsonTest, PlacesWordsInTheRecordingRoundedToMilliseconds) {
    struct LivePieceJsonCase {
        int64_t start, count;
        double wordAt, expectedStart, expectedEnd, expectedWordStart;
    };
    // A piece at sample 8 starts at 0.0005 s, which rounds away from zero.
    const std::vector<LivePieceJsonCase> cases{
        {160000, 16000, 0.5, 10.0, 11.0, 10.5},
        {8, 16000, 0.0, 0.001, 1.001, 0.001},
    };
    for (const auto &c : cases) {
        LivePiece piece{c.start, c.count, {}};
        piece.result.transcript.text = "ciao";
        piece.result.pieces.push_back({0, 1, "ciao", {{"ciao", c.wordAt, 0.75}}, true});
        const auto json = harkener::livePieceJson(piece);
        EXPECT_EQ(json["start"], c.expectedStart) << c.start;
        EXPECT_EQ(json["end"], c.expectedEnd) << c.start;
        EXPECT_EQ(json["raw"], "ciao");
        ASSERT_EQ(json["words"].size(), 1u);
        EXPECT_EQ(json["words"][0]["w"], "ciao");
        EXPECT_EQ(json["words"][0]["start"], c.expectedWordStart) << c.start;
    }
}
