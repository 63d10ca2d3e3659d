#include "HarkenerCore/LiveHarkener.h"

#include "platform/sys/ManualClock.h"
#include "tests/support/OnExit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace HarkenerCore {
namespace {

using namespace std::chrono_literals;
using platform::sys::ManualClock;
using test_support::OnExit;
using test_support::ScopedEnv;
using test_support::waitUntil;

constexpr int64_t kLiveRate = 16000;

// A recording whose sample i holds the whole second it lies in, so a piece's text can say
// where it began. The test decides how much of it has been "recorded".
class LiveScriptedSource final : public LiveAudioSource {
public:
    void start() override {
        if (failStart)
            throw std::runtime_error("no microphone");
        ++starts;
        started = true;
    }
    int64_t stop() override {
        stopped = true;
        std::unique_lock lock(mutex);
        stopReleased.wait(lock, [&] { return !holdStop; });
        return sampleCount();
    }
    // A stop that takes its time (a recording file still being written): it waits for this.
    void releaseStop() {
        {
            std::lock_guard lock(mutex);
            holdStop = false;
        }
        stopReleased.notify_all();
    }
    int64_t sampleCount() override { return available.load(); }
    std::vector<float> samples(int64_t from, int64_t to) override {
        std::lock_guard lock(mutex);
        from = std::max(from, discardedBefore);
        to = std::min(to, available.load());
        std::vector<float> out;
        for (int64_t i = from; i < to; ++i)
            out.push_back(static_cast<float>(i / kLiveRate));
        return out;
    }
    void discard(int64_t before) override {
        std::lock_guard lock(mutex);
        discards.push_back(before);
        discardedBefore = std::max(discardedBefore, before);
    }
    std::vector<int64_t> discardPoints() {
        std::lock_guard lock(mutex);
        return discards;
    }

    std::atomic<int64_t> available{0};
    std::atomic<bool> started{false}, stopped{false};
    std::atomic<int> starts{0};
    bool failStart = false;
    bool holdStop = false;

private:
    std::mutex mutex;
    std::condition_variable stopReleased;
    int64_t discardedBefore = 0;
    std::vector<int64_t> discards;
};

struct LiveCall {
    int64_t firstSecond; // where the piece began, from its first sample
    size_t length;
};

// An engine that cuts where the test says and names each piece after the second it began at.
class LiveScriptedEngine final : public LiveEngine {
public:
    Transcript transcribe(std::vector<float> samples, std::stop_token stop) override {
        size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = calls.size();
            calls.push_back({samples.empty() ? -1 : static_cast<int64_t>(samples[0]), samples.size()});
        }
        ++inside;
        OnExit leave{[&] { --inside; }};
        if (blockTranscribe) {
            std::unique_lock lock(mutex);
            released.wait(lock, stop, [&] { return givenUp; });
            throw std::runtime_error("cancelled");
        }
        if (failingCall && index == *failingCall)
            throw std::runtime_error("piece " + std::to_string(index) + " failed");
        if (refuseUnder && samples.size() >= 1600 && samples.size() < *refuseUnder)
            throw std::runtime_error("audio too short");
        if (samples.size() < 1600)
            return {};
        return {"s" + std::to_string(static_cast<int64_t>(samples[0])), 0, 0};
    }
    std::optional<int64_t> livePause(std::span<const float> samples) const override {
        std::unique_lock lock(mutex);
        pauseAsks.push_back(samples.size());
        if (holdPause) {
            pauseEntered = true;
            released.notify_all();
            released.wait(lock, [&] { return !holdPause; });
        }
        return cutAt;
    }
    std::vector<LiveCall> callList() {
        std::lock_guard lock(mutex);
        return calls;
    }
    size_t pauseAskCount() {
        std::lock_guard lock(mutex);
        return pauseAsks.size();
    }
    // Ends every blocked recognition, for a test that failed while one waits for a stop.
    void giveUp() {
        {
            std::lock_guard lock(mutex);
            givenUp = true;
        }
        released.notify_all();
    }
    void releasePause() {
        {
            std::lock_guard lock(mutex);
            holdPause = false;
        }
        released.notify_all();
    }

    std::optional<int64_t> cutAt;
    std::optional<size_t> failingCall;
    std::optional<size_t> refuseUnder;
    bool blockTranscribe = false;
    mutable bool holdPause = false;
    mutable bool pauseEntered = false;
    std::atomic<int> inside{0};

private:
    mutable std::mutex mutex;
    mutable std::condition_variable_any released;
    std::vector<LiveCall> calls;
    mutable std::vector<size_t> pauseAsks;
    bool givenUp = false;
};

// One live object over scripted parts, on a clock the test steps by hand.
struct LiveRig {
    std::shared_ptr<LiveScriptedEngine> engine = std::make_shared<LiveScriptedEngine>();
    std::shared_ptr<LiveScriptedSource> source = std::make_shared<LiveScriptedSource>();
    ManualClock clock{false};
    LiveHarkener live{engine, source, clock};

    void start() {
        live.start();
        clock.waitForSleepers(1, 10s);
    }
    // One 700 ms tick: returns once the loop's step is over and it sleeps again.
    void tick() {
        const size_t sleeps = clock.sleeps().size();
        clock.advance(LiveHarkener::pollInterval);
        ASSERT_TRUE(waitUntil([&] { return clock.sleeps().size() > sleeps; })) << "the loop did not tick";
    }
    void record(int64_t samples) { source->available = samples; }
};

TEST(LiveHarkener, AllAtOnceLimitIsReadFromTheEnvironmentAtEveryUse) {
    struct Row {
        const char *value;
        double seconds;
    };
    // Only a decimal number of seconds: "0x10" once gave 16 and "1e1" 10.
    const std::vector<Row> rows = {
        {nullptr, 300}, {"0", 0},     {"word", 300}, {"12.5", 12.5}, {"", 300},     {"5s", 300},  {" 5", 300},
        {"600", 600},   {"nan", 300}, {"inf", 300},  {"-inf", 300},  {"0x10", 300}, {"1e1", 300}, {"-5", 300},
        {"+5", 300},    {"5.", 5},    {".5", 0.5},   {"1.2.3", 300}, {".", 300}};
    for (const Row &row : rows) {
        ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", row.value);
        EXPECT_EQ(LiveHarkener::allAtOnceUpTo(), row.seconds) << (row.value ? row.value : "(unset)");
    }
}

// A refused value is told once, naming the variable and the value, though it is read at every tick.
TEST(LiveHarkener, ARefusedAllAtOnceLimitIsLoggedOnce) {
    ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0x20");
    ::testing::internal::CaptureStderr();
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(LiveHarkener::allAtOnceUpTo(), 300);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string line = "HARKENER_ALL_AT_ONCE_UP_TO: the all-at-once limit is \"0x20\"";
    const auto first = logged.find(line);
    ASSERT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
}

TEST(LiveHarkener, AsksForACutOnlyPastTheLimitWithTwelveSecondsUncut) {
    struct Row {
        const char *limit;
        int64_t recorded;
        bool asked;
    };
    const std::vector<Row> rows = {
        {"0", 190400, false},     // 11.9 s uncut
        {"0", 192000, true},      // 12 s
        {"word", 4800000, false}, // exactly 300 s: still all at once
        {"word", 4800001, true},  // one sample more
        {"300", 4800000, false},  {"299.99", 4800000, true},
    };
    for (const Row &row : rows) {
        ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", row.limit);
        LiveRig rig;
        rig.start();
        rig.record(row.recorded);
        rig.tick();
        EXPECT_EQ(rig.engine->pauseAskCount(), row.asked ? 1u : 0u)
            << "limit " << row.limit << ", " << row.recorded << " samples";
        rig.live.cancel();
    }
}

TEST(LiveHarkener, CutsOnePiecePerTickAndJoinsThePiecesInRecordingOrder) {
    ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    LiveRig rig;
    rig.engine->cutAt = 4 * kLiveRate;
    rig.start();
    rig.record(20 * kLiveRate);
    rig.tick(); // 0..4 s
    rig.tick(); // 4..8 s (12 s still uncut)
    rig.tick(); // 8 s..20 s is 12 s: 8..12 s
    rig.tick(); // 12..20 s is 8 s: nothing
    EXPECT_EQ(rig.source->discardPoints(),
              (std::vector<int64_t>{4 * kLiveRate, 8 * kLiveRate, 12 * kLiveRate}));
    rig.record(22 * kLiveRate);
    const auto result = rig.live.finish();
    EXPECT_EQ(result.text, "s0 s4 s8 s12");
    EXPECT_DOUBLE_EQ(result.seconds, 22.0);
    const auto calls = rig.engine->callList();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].firstSecond, 12);
    EXPECT_EQ(calls[3].length, static_cast<size_t>(10 * kLiveRate))
        << "the rest runs from the last cut to the end";
    EXPECT_TRUE(rig.source->stopped);
    EXPECT_EQ(rig.source->discardPoints().back(), 22 * kLiveRate);
}

TEST(LiveHarkener, AFailedPieceLetsTheNextOneRunAndFailsFinishWithItsError) {
    ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    LiveRig rig;
    rig.engine->cutAt = 4 * kLiveRate;
    rig.engine->failingCall = 1;
    rig.start();
    rig.record(20 * kLiveRate);
    rig.tick();
    rig.tick();
    // The joined text would miss the failed piece's words: finish names the stretch lost instead.
    try {
        rig.live.finish();
        FAIL() << "finish succeeded";
    } catch (const LiveTranscriptionLostError &error) {
        EXPECT_STREQ(error.what(), "The live transcription could not transcribe the recording from 4.00 s to "
                                   "8.00 s (piece 1 failed); no text is returned, as it would miss those words.");
        ASSERT_EQ(error.lost().size(), 1u);
        EXPECT_EQ(error.lost()[0].fromSeconds, 4.0);
        EXPECT_EQ(error.lost()[0].toSeconds, 8.0);
    }
    const auto calls = rig.engine->callList();
    ASSERT_EQ(calls.size(), 3u) << "the third piece still ran";
    EXPECT_EQ(calls[2].firstSecond, 8);
}

TEST(LiveHarkener, FinishBeforeAnyCutTranscribesEverythingInOneCall) {
    for (const char *limit : {"word", "0"}) {
        ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", limit);
        LiveRig rig;
        rig.start();
        rig.record(std::string(limit) == "0" ? 13 * kLiveRate
                                             : 60 * kLiveRate); // past the limit, no pause found
        rig.tick();
        const auto result = rig.live.finish();
        const auto calls = rig.engine->callList();
        ASSERT_EQ(calls.size(), 1u) << limit;
        EXPECT_EQ(calls[0].length, static_cast<size_t>(rig.source->available.load()));
        EXPECT_EQ(result.text, "s0");
        EXPECT_DOUBLE_EQ(result.seconds, static_cast<double>(rig.source->available.load()) / kLiveRate);
    }
}

TEST(LiveHarkener, AShortRestAfterACutAddsNoTextAndLosesNothing) {
    struct Row {
        int64_t rest;
        size_t engineCalls;
        const char *text;
    };
    // The engine refuses 1600..4799 samples as the recogniser does without a detector.
    const std::vector<Row> rows = {
        {0, 1, "s0"}, {1599, 1, "s0"}, {1600, 1, "s0"}, {4799, 1, "s0"}, {4800, 2, "s0 s4"},
    };
    for (const Row &row : rows) {
        ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
        LiveRig rig;
        rig.engine->cutAt = 4 * kLiveRate;
        rig.engine->refuseUnder = 4800;
        rig.start();
        rig.record(12 * kLiveRate);
        rig.tick();
        rig.engine->cutAt.reset();
        rig.record(4 * kLiveRate + row.rest);
        const auto result = rig.live.finish();
        EXPECT_EQ(result.text, row.text) << "rest " << row.rest;
        EXPECT_EQ(rig.engine->callList().size(), row.engineCalls) << "rest " << row.rest;
    }
}

TEST(LiveHarkener, WithoutACutAShortRecordingStillGoesToTheEngine) {
    LiveRig rig;
    rig.engine->refuseUnder = 4800;
    rig.start();
    rig.record(3000);
    EXPECT_THROW(rig.live.finish(), std::runtime_error);
    ASSERT_EQ(rig.engine->callList().size(), 1u);
}

TEST(LiveHarkener, CancelStopsTheSourceAndEndsEveryPiece) {
    ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    LiveRig rig;
    rig.engine->cutAt = 4 * kLiveRate;
    rig.engine->blockTranscribe = true;
    rig.start();
    rig.record(20 * kLiveRate);
    rig.tick();
    rig.tick();
    ASSERT_TRUE(waitUntil([&] { return rig.engine->inside.load() == 1; })) << "the first piece never started";
    rig.live.cancel();
    EXPECT_TRUE(rig.source->stopped);
    EXPECT_EQ(rig.engine->inside.load(), 0) << "a recognition outlived cancel";
    EXPECT_EQ(rig.engine->callList().size(), 1u) << "the pending piece was recognised";
}

// The service cancels a dictation that is still being finished. A cancel that comes while finish
// is still stopping the source must reach the rest that finish enqueues after it, or that piece is
// recognised in full (here: never ends) and the cancel waits for it.
TEST(LiveHarkener, ACancelWhileFinishStopsTheSourceAlsoEndsTheRest) {
    ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    LiveRig rig;
    rig.engine->cutAt = 4 * kLiveRate;
    rig.engine->blockTranscribe = true;
    rig.start();
    rig.record(13 * kLiveRate);
    rig.tick();
    ASSERT_TRUE(waitUntil([&] { return rig.engine->inside.load() == 1; })) << "the first piece never started";
    rig.source->holdStop = true;
    OnExit release{[&] { rig.source->releaseStop(); }};
    auto finished = std::async(std::launch::async, [&] { return rig.live.finish(); });
    ASSERT_TRUE(waitUntil([&] { return rig.source->stopped.load(); })) << "finish did not begin";
    auto cancelled = std::async(std::launch::async, [&] { rig.live.cancel(); });
    // The cancel has reached the pieces there are: the first one ended.
    ASSERT_TRUE(waitUntil([&] { return rig.engine->inside.load() == 0; }))
        << "cancel did not reach the first piece";
    rig.source->releaseStop();
    const bool ended = finished.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the rest enqueued after the cancel was not cancelled";
    if (!ended)
        rig.engine->giveUp(); // so the test ends
    EXPECT_THROW(finished.get(), std::exception) << "finish returned a text after the cancel";
    cancelled.get();
    EXPECT_EQ(rig.engine->inside.load(), 0) << "a recognition outlived cancel";
}

TEST(LiveHarkener, AStepStillLookingForAPauseWhenFinishBeginsCutsNothing) {
    ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
    LiveRig rig;
    rig.engine->cutAt = 4 * kLiveRate;
    rig.engine->holdPause = true;
    OnExit release{[&] { rig.engine->releasePause(); }};
    rig.start();
    rig.record(13 * kLiveRate);
    rig.clock.advance(LiveHarkener::pollInterval);
    ASSERT_TRUE(waitUntil([&] { return rig.engine->pauseAskCount() == 1; }));
    auto finished = std::async(std::launch::async, [&] { return rig.live.finish(); });
    ASSERT_TRUE(waitUntil([&] { return rig.source->stopped.load(); })) << "finish did not begin";
    rig.engine->releasePause();
    const auto result = finished.get();
    EXPECT_EQ(result.text, "s0");
    const auto calls = rig.engine->callList();
    ASSERT_EQ(calls.size(), 1u) << "the late step enqueued a piece";
    EXPECT_EQ(calls[0].length, static_cast<size_t>(13 * kLiveRate));
}

// A second loop would cut the same uncommitted audio again and the text would say it twice; a
// restarted source would count from 0 again under the cuts already made.
TEST(LiveHarkener, ASecondStartIsRefusedAndRunsNoSecondLoop) {
    enum class Before { running, finished, cancelled };
    for (const Before before : {Before::running, Before::finished, Before::cancelled}) {
        ScopedEnv env("HARKENER_ALL_AT_ONCE_UP_TO", "0");
        LiveRig rig;
        rig.engine->cutAt = 4 * kLiveRate;
        rig.start();
        if (before == Before::finished)
            rig.live.finish();
        if (before == Before::cancelled)
            rig.live.cancel();
        EXPECT_THROW(rig.live.start(), std::logic_error) << static_cast<int>(before);
        EXPECT_EQ(rig.source->starts.load(), 1) << "the source was started again";
        if (before != Before::running)
            continue;
        rig.record(20 * kLiveRate);
        rig.tick();
        rig.source->available = 20 * kLiveRate;
        const auto result = rig.live.finish();
        EXPECT_EQ(result.text, "s0 s4") << "one loop cuts 0..4 s once, the rest is 4..20 s";
    }
}

// finish() before start(), or after finish() or cancel(), has no text to give: an empty text with
// its seconds would pass for a silent recording.
TEST(LiveHarkener, AFinishOutOfOrderIsRefusedAndTranscribesNothing) {
    enum class Before { notStarted, failedStart, finished, cancelled };
    for (const Before before :
         {Before::notStarted, Before::failedStart, Before::finished, Before::cancelled}) {
        LiveRig rig;
        rig.record(2 * kLiveRate);
        if (before == Before::failedStart) {
            rig.source->failStart = true;
            EXPECT_THROW(rig.live.start(), std::runtime_error);
        } else if (before != Before::notStarted) {
            rig.start();
        }
        if (before == Before::finished) {
            EXPECT_EQ(rig.live.finish().text, "s0");
        }
        if (before == Before::cancelled)
            rig.live.cancel();
        const size_t calls = rig.engine->callList().size();
        EXPECT_THROW(rig.live.finish(), std::logic_error) << static_cast<int>(before);
        EXPECT_EQ(rig.engine->callList().size(), calls) << static_cast<int>(before);
    }
}

TEST(LiveHarkener, AFailedStartRunsNothing) {
    LiveRig rig;
    rig.source->failStart = true;
    EXPECT_THROW(rig.live.start(), std::runtime_error);
    EXPECT_THROW(rig.clock.waitForSleepers(1, 50ms), std::runtime_error)
        << "a loop runs after a failed start";
}

} // namespace
} // namespace HarkenerCore
