#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/sys/ManualClock.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using namespace std::chrono_literals;
using download_test::TestFolder;
using model_hub_test::LogCapture;
using model_hub_test::readFile;
using test_support::LocalHub;

const std::string hubRepo = "VoxtaneInference/silero-vad-coreml";

class ModelHubSubfolderDownloadTest : public testing::Test {
protected:
    TestFolder folder;
    LocalHub hub{folder.path / "hub"};
    // The hub through the environment: an assigned base address would outlive the test.
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path out = folder.path / "out";
    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    ModelHub::CallOptions options{{}, {&retryClock, &watchdogClock}};
    std::mutex progressMutex;
    std::vector<DownloadProgress> progress;
    ~ModelHubSubfolderDownloadTest() override { hub.releaseHeld(); }

    std::string file(int i) const { return "set/f" + std::to_string(i) + ".bin"; }
    std::string resolve(const std::string &path) const {
        return LocalHub::resolvePath(hubRepo, "main", path);
    }

    void addFiles(int count) {
        for (int i = 0; i < count; ++i)
            hub.addFile(hubRepo, file(i), std::string(1000, static_cast<char>('a' + i)));
    }

    void download(const std::string &subdirectory, int width,
                  std::function<bool(const std::string &)> shouldSkip = {}) {
        ModelHub::download(
            Repo::vad, subdirectory, out, DownloadConfig{30, 1 << 20, 120, width},
            [this](const DownloadProgress &report) {
                std::lock_guard lock(progressMutex);
                progress.push_back(report);
            },
            std::move(shouldSkip), std::nullopt, options);
    }

    std::size_t requestsMatching(const std::vector<std::string> &paths) const {
        std::size_t count = 0;
        for (const auto &path : paths)
            count += hub.requestsFor(resolve(path)).size();
        return count;
    }

    // Waits until `count` of the held first requests have arrived (or a few seconds passed).
    void waitForRequests(const std::vector<std::string> &paths, std::size_t count) const {
        for (int i = 0; i < 500 && requestsMatching(paths) < count; ++i)
            std::this_thread::sleep_for(10ms);
    }
};

TEST_F(ModelHubSubfolderDownloadTest, TransfersRunUpToTheConfiguredWidth) {
    addFiles(6);
    std::vector<std::string> all;
    LocalHub::Fault hold;
    hold.silent = true;
    for (int i = 0; i < 6; ++i) {
        all.push_back(file(i));
        hub.script(resolve(file(i)), {hold}); // each first request waits until released
    }
    LogCapture log;
    auto running = std::async(std::launch::async, [&] { download("set", 2); });
    waitForRequests(all, 2);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(requestsMatching(all), 2u); // no more than the width started
    hub.releaseHeld();                    // held transfers fail once and are retried
    running.get();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(readFile(out / file(i)), std::string(1000, static_cast<char>('a' + i)));
    EXPECT_TRUE(log.has("Found 6 files in set"));
    EXPECT_TRUE(log.has("Downloaded 5/6 set files"));
    EXPECT_TRUE(log.has("Downloaded 6/6 set files"));
    EXPECT_TRUE(log.has("Downloaded set from silero-vad"));
    std::lock_guard lock(progressMutex);
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(6, 6)}));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
}

TEST_F(ModelHubSubfolderDownloadTest, WidthBelowOneFetchesOneAtATime) {
    addFiles(3);
    std::vector<std::string> all{file(0), file(1), file(2)};
    LocalHub::Fault hold;
    hold.silent = true;
    for (const auto &path : all)
        hub.script(resolve(path), {hold});
    auto running = std::async(std::launch::async, [&] { download("set", 0); });
    waitForRequests(all, 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(requestsMatching(all), 1u);
    hub.releaseHeld();
    running.get();
    EXPECT_TRUE(fs::exists(out / file(2)));
}

TEST_F(ModelHubSubfolderDownloadTest, WidthAboveTheCountStartsEverything) {
    addFiles(3);
    std::vector<std::string> all{file(0), file(1), file(2)};
    LocalHub::Fault hold;
    hold.silent = true;
    for (const auto &path : all)
        hub.script(resolve(path), {hold});
    auto running = std::async(std::launch::async, [&] { download("set", 10); });
    waitForRequests(all, 3);
    EXPECT_EQ(requestsMatching(all), 3u);
    hub.releaseHeld();
    running.get();
    EXPECT_TRUE(fs::exists(out / file(2)));
}

TEST_F(ModelHubSubfolderDownloadTest, FirstFailureCancelsTheOthers) {
    addFiles(5);
    platform::sys::ManualClock steppedRetries{false};
    options.timing.retrySleeper = &steppedRetries;
    LocalHub::Fault busy;
    busy.status = 503;
    LocalHub::Fault notFound;
    notFound.status = 404;
    LocalHub::Fault hold;
    hold.silent = true;
    hub.script(resolve(file(1)), {busy, notFound}); // fails for good on its second attempt
    hub.script(resolve(file(2)), {hold});
    hub.script(resolve(file(3)), {hold});

    const auto started = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { download("set", 3); });
    steppedRetries.waitForSleepers(1); // the first file finishes meanwhile, the fourth starts
    waitForRequests({file(3)}, 1);
    ASSERT_TRUE(fs::exists(out / file(0)));
    steppedRetries.advance(std::chrono::seconds(1));
    try {
        running.get();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::downloadFailed);
        EXPECT_EQ(error.path(), file(1));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s); // the held transfers were cancelled
    EXPECT_TRUE(fs::exists(out / file(0)));                     // finished before: kept
    EXPECT_FALSE(fs::exists(out / file(2)));
    EXPECT_FALSE(fs::exists(out / file(3)));
    EXPECT_EQ(hub.requestsFor(resolve(file(4))).size(), 0u); // never started
}

TEST_F(ModelHubSubfolderDownloadTest, EmptyFolderSkipsAndBadSubfolder) {
    fs::create_directories(hub.root() / hubRepo / "empty");
    LogCapture log;
    download("empty", 4);
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0, DownloadPhase::listing()},
                                                       {1, DownloadPhase::downloading(0, 0)}}));
    EXPECT_TRUE(log.has("Found 0 files in empty"));
    EXPECT_TRUE(log.has("Downloaded empty from silero-vad"));

    // A skipped folder is never entered.
    addFiles(2);
    hub.addFile(hubRepo, "set/skip/big.bin", "x");
    download("set", 4, [](const std::string &path) { return path == "set/skip"; });
    EXPECT_TRUE(fs::exists(out / file(1)));
    EXPECT_FALSE(fs::exists(out / "set" / "skip"));
    EXPECT_TRUE(hub.requestsFor(LocalHub::treePath(hubRepo, "main", "set/skip")).empty());

    const auto before = hub.requests().size();
    for (const std::string bad : {"../x", "/etc", "a/../../x", ""})
        EXPECT_THROW(download(bad, 4), std::invalid_argument) << bad;
    EXPECT_EQ(hub.requests().size(), before);
}

} // namespace
