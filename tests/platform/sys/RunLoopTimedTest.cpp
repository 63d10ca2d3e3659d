#include "platform/sys/ManualClock.h"
#include "platform/sys/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(RunLoopTimedTest, DelayedAndRepeatingWorkFollowTheLoopsClock) {
    platform::sys::ManualClock clock(false);
    platform::sys::RunLoop loop(clock);
    std::vector<std::string> seen;
    loop.postAfter(180ms, [&] { seen.push_back("once"); });
    const auto every = loop.postEvery(50ms, [&] { seen.push_back("tick"); });
    loop.runPending();
    EXPECT_TRUE(seen.empty());

    clock.advance(50ms);
    loop.runPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"tick"}));

    clock.advance(150ms); // 200 ms: ticks at 100, 150, 200 and the one-shot at 180
    loop.runPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"tick", "tick", "tick", "once", "tick"}));

    loop.cancel(every);
    clock.advance(1s);
    loop.runPending();
    EXPECT_EQ(seen.size(), 5u);
}

TEST(RunLoopTimedTest, CancelledWorkNeverRunsEvenWhenAlreadyDue) {
    platform::sys::ManualClock clock(false);
    platform::sys::RunLoop loop(clock);
    int runs = 0;
    platform::sys::RunLoop::TimerId later = 0;
    // The first item cancels the second after both fell due in the same step.
    loop.postAfter(10ms, [&] { loop.cancel(later); });
    later = loop.postAfter(20ms, [&] { ++runs; });
    clock.advance(30ms);
    loop.runPending();
    EXPECT_EQ(runs, 0);
    loop.cancel(12345); // unknown ids are ignored
}

TEST(RunLoopTimedTest, RunWakesForDelayedWorkOnTheSteadyClock) {
    platform::sys::RunLoop loop;
    std::thread runner([&] { loop.run(); });
    std::atomic<bool> ran{false};
    loop.postAfter(5ms, [&] {
        ran = true;
        loop.stop();
    });
    runner.join();
    EXPECT_TRUE(ran.load());
}

} // namespace
