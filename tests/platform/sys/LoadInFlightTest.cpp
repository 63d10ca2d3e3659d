#include "platform/sys/LoadInFlight.h"

#include <gtest/gtest.h>

#include "tests/support/WaitUntil.h"

#include <atomic>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using platform::sys::LoadInFlight;

struct LoadOwner {
    std::mutex mutex;
    LoadInFlight<std::string> slot;
    std::string published;
    int publishCount = 0;

    template <class Work> std::string load(Work &&work) {
        std::unique_lock lock(mutex);
        return slot.join(lock, std::forward<Work>(work), [this](const std::string &value) {
            published = value;
            ++publishCount;
        });
    }
};

TEST(LoadInFlight, TheWorkRunsUnlockedAndItsResultIsPublishedOnce) {
    LoadOwner owner;
    const auto result = owner.load([&](std::stop_token) {
        // The work starts on its own thread while the caller is still letting the lock go: it must come
        // free while the work runs, not only after it.
        const bool taken = test_support::waitUntil([&] { return owner.mutex.try_lock(); });
        EXPECT_TRUE(taken) << "the owner's lock is held over the work";
        EXPECT_TRUE(owner.slot.running());
        if (taken)
            owner.mutex.unlock();
        return std::string("models");
    });
    EXPECT_EQ(result, "models");
    EXPECT_EQ(owner.published, "models");
    EXPECT_EQ(owner.publishCount, 1);
    EXPECT_FALSE(owner.slot.running());
    EXPECT_TRUE(owner.mutex.try_lock()) << "join returns with the lock released";
    owner.mutex.unlock();
}

TEST(LoadInFlight, AFailureReachesTheCallerAndTheNextCallLoadsAgain) {
    LoadOwner owner;
    EXPECT_THROW(owner.load([](std::stop_token) -> std::string { throw std::runtime_error("cut transfer"); }),
                 std::runtime_error);
    EXPECT_FALSE(owner.slot.running());
    EXPECT_EQ(owner.publishCount, 0);
    EXPECT_EQ(owner.load([](std::stop_token) { return std::string("second"); }), "second");
    EXPECT_EQ(owner.publishCount, 1);
}

TEST(LoadInFlight, APublishThatRefusesTheResultFailsTheCallAndLeavesTheSlotFree) {
    std::mutex mutex;
    LoadInFlight<int> slot;
    std::unique_lock lock(mutex);
    EXPECT_THROW(slot.join(
                     lock, [](std::stop_token) { return 1; },
                     [](int) { throw std::runtime_error("unloaded meanwhile"); }),
                 std::runtime_error);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_FALSE(slot.running());
}

TEST(LoadInFlight, AForgottenLoadAnswersItsCallerButPublishesNothing) {
    LoadOwner owner;
    bool stopSeen = false;
    const auto result = owner.load([&](std::stop_token stop) {
        std::lock_guard lock(owner.mutex);
        owner.slot.requestStop();
        stopSeen = stop.stop_requested();
        owner.slot.forget();
        return std::string("stale");
    });
    EXPECT_EQ(result, "stale");
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(owner.publishCount, 0);
    EXPECT_FALSE(owner.slot.running());
}

struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

// A transfer that runs until it is released or asked to stop.
struct HeldTransfer {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool released = false;
    std::atomic<int> runs{0};
    std::atomic<bool> stopSeen{false};

    std::string run(std::stop_token stop) {
        ++runs;
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [&] { return released; });
        if (!released) {
            stopSeen = true;
            throw Cancelled();
        }
        return "models";
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// One caller of the shared load on a thread of its own, with its own stop.
struct Caller {
    std::stop_source stop;
    std::optional<std::string> result;
    bool cancelled = false;
    std::atomic<bool> returned{false};
    std::jthread thread;

    void start(LoadOwner &owner, HeldTransfer &transfer) {
        thread = std::jthread([this, &owner, &transfer] {
            try {
                std::unique_lock lock(owner.mutex);
                result = owner.slot.join(
                    lock, stop.get_token(),
                    [&transfer](std::stop_token shared) { return transfer.run(shared); },
                    [&owner](const std::string &value) {
                        owner.published = value;
                        ++owner.publishCount;
                    },
                    [] { throw Cancelled(); });
            } catch (const Cancelled &) {
                cancelled = true;
            }
            returned = true;
        });
    }
};

int waitingCallers(LoadOwner &owner) {
    std::lock_guard lock(owner.mutex);
    return owner.slot.waiting();
}

TEST(LoadInFlight, EachCallersStopEndsOnlyItsOwnWaitAndTheTransferStopsWhenNoCallerWantsIt) {
    struct Case {
        const char *name;
        bool firstStops;
        bool secondStops;
    };
    const Case cases[] = {
        {"the first caller stops", true, false},
        {"the joiner stops", false, true},
        {"both stop", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadOwner owner;
        HeldTransfer transfer;
        Caller first;
        Caller second;
        first.start(owner, transfer);
        ASSERT_TRUE(test_support::waitUntil([&] { return transfer.runs == 1; }))
            << "the transfer never began";
        second.start(owner, transfer);
        ASSERT_TRUE(test_support::waitUntil([&] { return waitingCallers(owner) == 2; }))
            << "the second caller never joined";

        // Each stop ends that caller's wait at once, while the transfer still runs.
        if (c.firstStops)
            first.stop.request_stop();
        if (c.secondStops)
            second.stop.request_stop();
        if (c.firstStops) {
            ASSERT_TRUE(test_support::waitUntil([&] { return first.returned.load(); }));
        }
        if (c.secondStops) {
            ASSERT_TRUE(test_support::waitUntil([&] { return second.returned.load(); }));
        }
        if (c.firstStops && c.secondStops) {
            ASSERT_TRUE(test_support::waitUntil([&] { return transfer.stopSeen.load(); }))
                << "the transfer goes on though no caller wants it";
        } else {
            transfer.release();
        }
        first.thread.join();
        second.thread.join();

        EXPECT_EQ(first.cancelled, c.firstStops);
        EXPECT_EQ(second.cancelled, c.secondStops);
        if (!c.firstStops) {
            EXPECT_EQ(first.result, "models");
        }
        if (!c.secondStops) {
            EXPECT_EQ(second.result, "models");
        }
        EXPECT_EQ(transfer.stopSeen.load(), c.firstStops && c.secondStops);
        EXPECT_EQ(owner.publishCount, c.firstStops && c.secondStops ? 0 : 1);
        EXPECT_EQ(transfer.runs.load(), 1);

        // A stopped, abandoned load leaves the slot free: the next caller loads afresh.
        if (c.firstStops && c.secondStops) {
            transfer.release();
            EXPECT_EQ(owner.load([&](std::stop_token shared) { return transfer.run(shared); }), "models");
            EXPECT_EQ(transfer.runs.load(), 2);
        }
    }
}

TEST(LoadInFlight, ACallerAlreadyStoppedStartsNoTransfer) {
    LoadOwner owner;
    std::stop_source stop;
    stop.request_stop();
    bool ran = false;
    std::unique_lock lock(owner.mutex);
    EXPECT_THROW(owner.slot.join(
                     lock, stop.get_token(),
                     [&ran](std::stop_token) {
                         ran = true;
                         return std::string("models");
                     },
                     [](const std::string &) {}, [] { throw Cancelled(); }),
                 Cancelled);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(owner.slot.running());
}

} // namespace
