#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/sys/ManualClock.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/OnExit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using namespace std::chrono_literals;
using model_hub_test::LogCapture;
using model_hub_test::readFile;
using test_support::LocalHub;
using test_support::OnExit;

const std::string hubRepo = "VoxtaneInference/silero-vad-coreml";

class ModelHubSubfolderDownloadTest : public model_hub_test::HubTest {
protected:
    fs::path out = folder.path / "out";
    std::mutex progressMutex;
    std::vector<DownloadProgress> progress;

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
            Repo::vad, subdirectory, out, DownloadConfig{300, 1 << 20, 120, width},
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

    // Each file's first request waits at the hub until released. Returns the files.
    std::vector<std::string> holdFirstRequests(int count) {
        std::vector<std::string> all;
        LocalHub::Fault hold;
        hold.silent = true;
        for (int i = 0; i < count; ++i) {
            all.push_back(file(i));
            hub.script(resolve(file(i)), {hold});
        }
        return all;
    }
};

struct WidthCase {
    const char *what;
    int files;
    int width;
    std::size_t atOnce; // transfers that run together
};

void PrintTo(const WidthCase &c, std::ostream *os) {
    *os << c.what;
}

class SubfolderWidthTest : public ModelHubSubfolderDownloadTest,
                           public testing::WithParamInterface<WidthCase> {};

TEST_P(SubfolderWidthTest, TransfersRunUpToTheWidth) {
    const WidthCase &c = GetParam();
    addFiles(c.files);
    holdFirstRequests(c.files);
    LogCapture log;
    auto running = std::async(std::launch::async, [&] { download("set", c.width); });
    OnExit release{[&] { hub.releaseHeld(); }};
    ASSERT_TRUE(test_support::waitUntil([&] { return hub.heldCount() >= c.atOnce; }))
        << "expected " << c.atOnce << " transfers waiting at the hub, saw " << hub.heldCount();
    hub.releaseHeld(); // held transfers fail once and are retried
    running.get();
    // Every transfer past the width waited for one to end: no more than the width were ever held.
    EXPECT_EQ(hub.maxHeldAtOnce(), c.atOnce);
    for (int i = 0; i < c.files; ++i)
        EXPECT_EQ(readFile(out / file(i)), std::string(1000, static_cast<char>('a' + i)));

    const std::string total = std::to_string(c.files);
    EXPECT_TRUE(log.has("Found " + total + " files in set"));
    for (int done = 5; done < c.files; done += 5)
        EXPECT_TRUE(log.has("Downloaded " + std::to_string(done) + "/" + total + " set files"));
    EXPECT_TRUE(log.has("Downloaded " + total + "/" + total + " set files"));
    EXPECT_TRUE(log.has("Downloaded set from silero-vad"));
    std::lock_guard lock(progressMutex);
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(c.files, c.files)}));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
}

INSTANTIATE_TEST_SUITE_P(Widths, SubfolderWidthTest,
                         testing::Values(WidthCase{"two of six", 6, 2, 2}, WidthCase{"below one", 3, 0, 1},
                                         WidthCase{"above the count", 3, 10, 3}),
                         [](const testing::TestParamInfo<WidthCase> &info) {
                             std::string name = info.param.what;
                             for (auto &c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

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
    OnExit release{[&] {
        hub.releaseHeld();
        steppedRetries.setAutoAdvance(true);
        steppedRetries.advance(std::chrono::hours(1));
    }};
    steppedRetries.waitForSleepers(1); // the first file finishes meanwhile, the fourth starts
    ASSERT_TRUE(test_support::waitUntil([&] { return requestsMatching({file(3)}) == 1; }))
        << "the fourth file never started";
    ASSERT_TRUE(fs::exists(out / file(0)));
    steppedRetries.advance(std::chrono::seconds(1));
    try {
        running.get();
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::downloadFailed);
        EXPECT_EQ(error.path(), file(1));
    }
    // The held transfers were cancelled: left alone they would wait out the 300 s request time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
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
    for (const std::string bad : {"../x", "/etc", "a/../../x", "./", "/"})
        EXPECT_THROW(download(bad, 4), std::invalid_argument) << bad;
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(ModelHubSubfolderDownloadTest, TheEmptySubfolderIsTheRepositoryRoot) {
    addFiles(2);
    hub.addFile(hubRepo, "root.bin", "r");
    // Files land at their path in the repository; the skip rule sees root paths.
    download("", 4, [](const std::string &path) { return path == "set"; });
    EXPECT_EQ(readFile(out / "root.bin"), "r");
    EXPECT_FALSE(fs::exists(out / "set"));
    download("", 4);
    EXPECT_EQ(readFile(out / file(1)), std::string(1000, 'b'));
}

TEST_F(ModelHubSubfolderDownloadTest, ARootListingLeavingTheRepositoryIsRefused) {
    LocalHub::Fault outside;
    outside.status = 200;
    outside.contentType = "application/json";
    outside.body = R"([{"type":"file","path":"../evil.bin","size":1}])";
    hub.script(LocalHub::treePath(hubRepo, "main"), {outside}, true);
    EXPECT_THROW(download("", 4), DownloadError);
    EXPECT_FALSE(fs::exists(folder.path / "evil.bin"));
    EXPECT_TRUE(hub.requestsFor(resolve("../evil.bin")).empty());
}

} // namespace
