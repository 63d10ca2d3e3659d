#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include "DownloadTestSupport.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::CancellationError;
using DuzezorEduzu::DestinationLock;

TEST(DestinationLockTest, OneHolderAtATimeAcrossThreads) {
    download_test::TestFolder folder;
    const fs::path destination = folder.path / "Model.mlmodelc" / "weights" / "weight.bin";
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int total = 0; // changed only by holders: a lost update shows a second holder
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                const DestinationLock lock(destination, {});
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                const int seen = total;
                std::this_thread::yield();
                total = seen + 1;
                inside.fetch_sub(1);
            }
        });
    threads.clear();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(total, 200);
    // The lock file goes with the last holder: nothing is left in the cache.
    EXPECT_FALSE(fs::exists(DestinationLock::lockFile(destination)));
    EXPECT_EQ(DestinationLock::lockFile(destination).filename(), "weight.bin.partial.lock");
    EXPECT_EQ(DestinationLock::lockFile(folder.path / "repo" / "").filename(), "repo.partial.lock");
}

TEST(DestinationLockTest, NestedRequestsOfOneThreadDoNotWait) {
    download_test::TestFolder folder;
    const fs::path repo = folder.path / "repo";
    {
        const DestinationLock outer(repo, {});
        const DestinationLock inner(repo / ".", {}); // the same destination, spelled differently
        EXPECT_TRUE(fs::exists(DestinationLock::lockFile(repo)));
    }
    EXPECT_FALSE(fs::exists(DestinationLock::lockFile(repo)));
}

TEST(DestinationLockTest, AFolderThatTakesNoLockFileLocksNothing) {
    download_test::TestFolder folder;
    download_test::writeFile(folder.path / "models", "a file where a folder should be");
    const fs::path destination = folder.path / "models" / "repo";
    const DestinationLock first(destination, {});
    const DestinationLock second(destination, {}); // no wait: there is nothing anybody could write
    EXPECT_EQ(download_test::readFile(folder.path / "models"), "a file where a folder should be");
}

TEST(DestinationLockTest, AWaiterStopsOnRequestAndTheHolderKeepsTheLock) {
    download_test::TestFolder folder;
    const fs::path destination = folder.path / "file.bin";
    const DestinationLock held(destination, {});
    std::stop_source stop;
    auto waiter =
        std::async(std::launch::async, [&] { DestinationLock second(destination, stop.get_token()); });
    stop.request_stop();
    EXPECT_THROW(waiter.get(), CancellationError);
    EXPECT_TRUE(fs::exists(DestinationLock::lockFile(destination)));
}

} // namespace
