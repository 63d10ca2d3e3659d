#include "platform/sys/Actor.h"
#include "platform/sys/Channel.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/RunLoop.h"
#include "platform/sys/SerialExecutor.h"
#include "platform/sys/Sleeper.h"
#include "platform/sys/TaskSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform::sys;
using namespace std::chrono_literals;

TEST(SerialExecutor, RunsInPostingOrderOneAtATimeAndDrainsOnDestruction) {
    std::vector<int> seen;
    std::atomic<int> inside{0};
    bool overlapped = false;
    {
        SerialExecutor executor("test");
        std::vector<std::thread> posters;
        // Each poster's items must keep their relative order; no two items may overlap.
        for (int p = 0; p < 4; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < 250; ++i)
                    executor.post([&, p, i] {
                        if (inside.fetch_add(1) != 0)
                            overlapped = true;
                        seen.push_back(p * 1000 + i);
                        inside.fetch_sub(1);
                    });
            });
        for (auto &t : posters)
            t.join();
    } // destructor runs whatever is still queued
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_FALSE(overlapped);
    int last[4] = {-1, -1, -1, -1};
    for (int v : seen) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(SerialExecutor, SyncReturnsValuesPropagatesErrorsAndNestsWithoutDeadlock) {
    SerialExecutor executor;
    EXPECT_EQ(executor.sync([] { return 41 + 1; }), 42);
    EXPECT_THROW(executor.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    executor.post([] { throw std::runtime_error("ignored"); });
    EXPECT_EQ(executor.sync([&] { return executor.sync([] { return std::string("inner"); }); }), "inner");
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
        executor.post([&] { ++ran; });
    executor.flush();
    EXPECT_EQ(ran.load(), 100);
}

TEST(Channel, KeepsOrderAcrossThreadsAndDeliversEverythingBeforeTheEnd) {
    Channel<int> channel;
    std::thread producer([&] {
        for (int i = 0; i < 10000; ++i)
            channel.push(i);
        channel.close();
    });
    int expected = 0;
    while (auto item = channel.pop()) {
        ASSERT_EQ(*item, expected);
        ++expected;
    }
    producer.join();
    EXPECT_EQ(expected, 10000);
    EXPECT_FALSE(channel.push(1)) << "a closed channel takes nothing more";
    EXPECT_FALSE(channel.pop().has_value());
}

TEST(Channel, PopEndsOnStopRequest) {
    Channel<std::string> channel;
    std::stop_source stop;
    std::atomic<bool> popping{false};
    auto popped = std::async(std::launch::async, [&] {
        popping = true;
        popping.notify_one();
        return channel.pop(stop.get_token());
    });
    popping.wait(false); // the stop may reach pop before or during its wait: both must end it
    stop.request_stop();
    if (popped.wait_for(10s) != std::future_status::ready) {
        channel.close(); // lets the consumer go so the failure is reported, not hung on
        FAIL() << "pop did not end within 10 s of the stop request";
    }
    EXPECT_FALSE(popped.get().has_value());
    EXPECT_FALSE(channel.closed());
}

TEST(RunLoop, RunsWorkOnItsThreadAndSyncWaitsForTheResult) {
    RunLoop loop;
    std::thread::id loopThread;
    std::thread owner([&] {
        loopThread = std::this_thread::get_id();
        loop.run();
    });
    std::thread::id ranOn = loop.sync([] { return std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, owner.get_id());
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        loop.post([&, i] { order.push_back(i); });
    // A nested sync from the loop thread runs in place.
    EXPECT_EQ(loop.sync([&] { return loop.sync([] { return 7; }); }), 7);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_THROW(loop.sync([]() -> int { throw std::logic_error("x"); }), std::logic_error);
    loop.stop();
    owner.join();
    EXPECT_EQ(loopThread, ranOn);
}

TEST(RunLoop, WaitersAreReleasedWhenTheLoopStops) {
    RunLoop loop;
    std::thread owner([&] { loop.run(); });
    std::atomic<bool> busy{false}, release{false}, syncing{false};
    loop.post([&] {
        busy = true;
        busy.notify_one();
        release.wait(false);
    });
    busy.wait(false); // the loop is held inside the first item: the waiter's item stays queued
    std::thread waiter([&] {
        syncing = true;
        syncing.notify_one();
        EXPECT_THROW(loop.sync([] { return 1; }), RunLoopStopped);
    });
    // Stopped before or after the waiter's item is queued, the waiter is released either way.
    syncing.wait(false);
    loop.stop();
    release = true;
    release.notify_one();
    waiter.join();
    owner.join();
    EXPECT_FALSE(loop.post([] {}));
    EXPECT_THROW(loop.sync([] { return 1; }), RunLoopStopped);
}

TEST(ThreadSleeper, AStopRequestEndsTheSleepEarly) {
    ThreadSleeper sleeper;
    EXPECT_TRUE(sleeper.sleepFor(1ms));
    std::stop_source stop;
    std::atomic<bool> sleeping{false};
    std::thread stopper([&] {
        sleeping.wait(false);
        stop.request_stop();
    });
    const auto before = std::chrono::steady_clock::now();
    sleeping = true;
    sleeping.notify_one();
    // A one-minute sleep ended by the stop, whether it comes just before the sleep or during it.
    EXPECT_FALSE(sleeper.sleepFor(std::chrono::minutes(1), stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    stopper.join();
    EXPECT_FALSE(sleeper.sleepFor(1ms, stop.get_token())) << "already stopped";
}

TEST(ManualClock, AutoAdvanceMovesTimeBySleepsWithoutWaiting) {
    ManualClock clock;
    const auto start = clock.now();
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_TRUE(clock.sleepFor(std::chrono::seconds(1 << attempt)));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(31));
    EXPECT_EQ(clock.sleeps().size(), 5u);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleepFor(1s, stop.get_token()));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(31)) << "a cancelled sleep takes no time";
}

TEST(ManualClock, ManualModeWakesSleepersOnlyPastTheirDeadline) {
    ManualClock clock(false);
    // Short of its deadline a sleep has not ended: stopped there, it reports the deadline unreached
    // (a sleep that had already woken would have returned true).
    std::stop_source early;
    auto shortSleep = std::async(std::launch::async, [&] { return clock.sleepFor(10s, early.get_token()); });
    clock.waitForSleepers(1);
    clock.advance(9s);
    early.request_stop();
    EXPECT_FALSE(shortSleep.get());

    std::atomic<int> woke{0};
    std::thread sleeper([&] {
        EXPECT_TRUE(clock.sleepFor(10s));
        ++woke;
    });
    clock.waitForSleepers(1);
    clock.advance(9s);
    clock.advance(1s);
    sleeper.join();
    EXPECT_EQ(woke.load(), 1);

    std::stop_source stop;
    std::thread cancelled([&] { EXPECT_FALSE(clock.sleepFor(1h, stop.get_token())); });
    clock.waitForSleepers(1);
    stop.request_stop();
    cancelled.join();
}

TEST(ManualClock, WaitingForSleepersThatNeverComeFailsWithinItsLimit) {
    ManualClock clock(false);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(clock.waitForSleepers(1, 20ms), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    std::thread sleeper([&] { clock.sleepFor(1s); });
    EXPECT_NO_THROW(clock.waitForSleepers(1, 10s));
    clock.advance(1s);
    sleeper.join();
}

namespace {
class Counter : public Actor {
public:
    void add() {
        isolated([&] { ++value_; });
    }
    int value() const {
        return isolated([&] { return value_; });
    }

private:
    int value_ = 0;
};
} // namespace

TEST(Actor, OperationsDoNotInterleave) {
    Counter counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
                counter.add();
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter.value(), 20000);
}

TEST(TaskSet, DestructionStopsAndJoinsEveryTask) {
    std::atomic<int> stopped{0};
    ThreadSleeper sleeper;
    {
        TaskSet tasks;
        for (int i = 0; i < 3; ++i)
            tasks.spawn([&](std::stop_token stop) {
                if (!sleeper.sleepFor(std::chrono::hours(1), stop))
                    ++stopped;
            });
        tasks.spawn([](std::stop_token) { throw std::runtime_error("escapes nothing"); });
    }
    EXPECT_EQ(stopped.load(), 3);
}

TEST(TaskSet, FinishedTasksAreReaped) {
    TaskSet tasks;
    for (int i = 0; i < 20; ++i)
        tasks.spawn([](std::stop_token) {});
    tasks.joinAll();
    EXPECT_EQ(tasks.running(), 0u);
}

namespace {

// A task that waits for a stop request, or for the test to give up on it.
struct WaitingTask {
    std::mutex mutex;
    std::condition_variable_any wake;
    bool givenUp = false;
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};

    void run(std::stop_token stop) {
        started = true;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [this] { return givenUp; });
        ended = true;
    }
    void giveUp() {
        {
            std::lock_guard lock(mutex);
            givenUp = true;
        }
        wake.notify_all();
    }
};

// Lets a thread just started get well into its call.
void letOthersRun() {
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
}

} // namespace

// A cancel from one thread while another already waits in joinAll (finish waiting for its
// pieces): the stop must reach the task the waiting joinAll holds, or both wait for ever.
TEST(TaskSet, RequestStopReachesTasksAJoinAllIsWaitingFor) {
    TaskSet tasks;
    WaitingTask task;
    tasks.spawn([&](std::stop_token stop) { task.run(stop); });
    while (!task.started)
        std::this_thread::yield();
    auto joined = std::async(std::launch::async, [&] { tasks.joinAll(); });
    letOthersRun();
    tasks.requestStop();
    const bool ended = joined.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the stop did not reach the task joinAll waits for";
    if (!ended)
        task.giveUp(); // so the test ends
}

// Two callers of joinAll: the one that finds every task already taken by the other must still
// wait until that task has ended.
TEST(TaskSet, EveryJoinAllWaitsForTasksAnotherJoinAllHolds) {
    TaskSet tasks;
    WaitingTask task;
    tasks.spawn([&](std::stop_token stop) { task.run(stop); });
    while (!task.started)
        std::this_thread::yield();
    auto first = std::async(std::launch::async, [&] { tasks.joinAll(); });
    letOthersRun();
    auto second = std::async(std::launch::async, [&] {
        tasks.joinAll();
        return task.ended.load();
    });
    letOthersRun();
    task.giveUp();
    EXPECT_TRUE(second.get()) << "joinAll returned while a task still ran";
    first.get();
}
