#include "platform/sys/LoadInFlight.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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
        EXPECT_TRUE(owner.mutex.try_lock()) << "the owner's lock is held over the work";
        EXPECT_TRUE(owner.slot.running());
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

} // namespace
