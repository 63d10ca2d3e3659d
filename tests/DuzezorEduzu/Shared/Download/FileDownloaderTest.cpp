#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "platform/net/URLError.h"
#include "platform/sys/ManualClock.h"

#include "DownloadTestSupport.h"
#include "tests/support/BytePattern.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LocalHubRawServer.h"
#include "tests/support/WaitUntil.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using download_test::EnvVar;
using download_test::readFile;
using download_test::TestFolder;
using download_test::writeFile;
using test_support::bytePattern;
using test_support::LocalHub;
using Fault = LocalHub::Fault;

const std::string modelRepo = "owner/model";

class FileDownloaderTest : public testing::Test {
protected:
    TestFolder folder;
    LocalHub hub{folder.path / "hub"};
    fs::path partial = folder.path / "model.bin.partial";
    fs::path validator = folder.path / "model.bin.partial.etag";
    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    DownloadConfig config{30, 1 << 20, 120, 4};
    std::mutex progressMutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    ~FileDownloaderTest() override { hub.releaseHeld(); }

    // download() on a thread of its own. However the test leaves (a failed assertion included), held
    // requests go and the watchdog runs freely, so the thread ends and is joined.
    class BackgroundDownload {
    public:
        BackgroundDownload(FileDownloaderTest &test, std::int64_t expectedSize, std::stop_token stop = {})
            : test_(test), thread_([this, expectedSize, stop] {
                  try {
                      test_.download(expectedSize, stop);
                  } catch (...) {
                      failure_ = std::current_exception();
                  }
              }) {}
        ~BackgroundDownload() {
            if (!thread_.joinable())
                return;
            test_.hub.releaseHeld();
            test_.watchdogClock.setAutoAdvance(true);
            test_.watchdogClock.advance(std::chrono::hours(1));
        }
        // Waits for the download to end; what it failed with, if anything.
        std::exception_ptr finish() {
            thread_.join();
            return failure_;
        }

    private:
        FileDownloaderTest &test_;
        std::exception_ptr failure_;
        std::jthread thread_;
    };

    bool partialReaches(std::uintmax_t bytes) const {
        return test_support::waitUntil([&] {
            std::error_code error;
            const auto size = fs::file_size(partial, error);
            return !error && size >= bytes;
        });
    }

    std::string path(const std::string &file = "model.bin") const {
        return LocalHub::resolvePath(modelRepo, "main", file);
    }

    platform::net::HttpRequest requestFor(const std::string &file = "model.bin") {
        platform::net::HttpRequest request;
        request.url = hub.baseURL() + path(file);
        request.timeoutSeconds = 30;
        request.headers.set("Authorization", "Bearer token");
        return request;
    }

    fs::path download(std::int64_t expectedSize, std::stop_token stop = {},
                      const std::string &file = "model.bin") {
        return FileDownloader::download(
            requestFor(file), file, expectedSize, partial,
            [this](std::int64_t written, std::int64_t expected) {
                std::lock_guard lock(progressMutex);
                progress.emplace_back(written, expected);
            },
            4, 1.0, config, std::nullopt, stop, DownloadTiming{&retryClock, &watchdogClock});
    }

    std::exception_ptr failureOf(std::int64_t expectedSize) {
        try {
            download(expectedSize);
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "download succeeded";
        return nullptr;
    }

    // The hub's strong validator for the file as it is now.
    std::string etag(const std::string &file = "model.bin") {
        auto response = platform::net::HttpClient::fetch(requestFor(file));
        return *response.head.headers.value("ETag");
    }
};

TEST_F(FileDownloaderTest, DownloadsToThePartialFileAndDropsTheValidator) {
    const std::string content = bytePattern(3 * 1024 * 1024 + 5);
    hub.addFile(modelRepo, "model.bin", content);
    auto result = download(static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(result, partial);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_FALSE(fs::exists(validator));
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1].first, progress[i].first);
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(content.size()), std::int64_t(content.size())));
    auto log = hub.requestsFor(path());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].range.has_value());
    EXPECT_EQ(log[0].authorization, "Bearer token");
}

TEST_F(FileDownloaderTest, ResumesWithRangeAndTheStoredValidator) {
    const std::string content = bytePattern(1000);
    hub.addFile(modelRepo, "model.bin", content);
    const std::string tag = etag();
    writeFile(partial, content.substr(0, 500));
    writeFile(validator, tag + "\n");

    download(1000);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_FALSE(fs::exists(validator));
    auto log = hub.requestsFor(path());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].range, "bytes=500-");
    EXPECT_EQ(log[1].ifRange, tag);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(),
              std::make_pair(std::int64_t(1000), std::int64_t(1000))); // 500 on disk + the 500 sent
}

TEST_F(FileDownloaderTest, ChangedFileOnResumeStartsOverFromByteZero) {
    const std::string content = bytePattern(1000, 'A');
    hub.addFile(modelRepo, "model.bin", content);
    writeFile(partial, bytePattern(600, 'q'));
    writeFile(validator, "\"stale\"");
    download(1000);
    EXPECT_EQ(readFile(partial), content);

    // The same when the server ignores the range even though the validator matches.
    writeFile(validator, etag());
    writeFile(partial, bytePattern(600, 'q'));
    hub.script(path(), {Fault{.ignoreRange = true}});
    progress.clear();
    download(1000);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_LE(progress.front().first, 1000);
}

TEST_F(FileDownloaderTest, UnusablePartialStateIsDiscardedOrIgnored) {
    const std::string content = bytePattern(1000);
    hub.addFile(modelRepo, "model.bin", content);

    writeFile(partial, "old bytes without validator");
    download(1000);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_FALSE(hub.requests().back().range.has_value());

    fs::remove(partial);
    writeFile(validator, etag());
    download(1000);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_FALSE(hub.requests().back().range.has_value());
}

// What stands at the partial file's name is ours to replace, never to write into: a folder would fail
// every attempt, a pipe would hold the write open for ever, and a link would send the body into the
// file it names.
TEST_F(FileDownloaderTest, AnythingButARegularFileAtThePartialNameIsReplaced) {
    const std::string content = bytePattern(1000);
    hub.addFile(modelRepo, "model.bin", content);
    const fs::path outside = folder.path / "elsewhere" / "notes.txt";
    const std::string notes = "the user's own file";
    writeFile(outside, notes);

    const std::pair<const char *, std::function<void()>> cases[] = {
        {"folder", [&] { writeFile(partial / "inside.bin", "x"); }},
        {"link to a file outside", [&] { fs::create_symlink(outside, partial); }},
        {"dangling link", [&] { fs::create_symlink(folder.path / "gone", partial); }},
        {"pipe", [&] { ASSERT_EQ(mkfifo(partial.c_str(), 0644), 0); }},
    };
    for (const auto &[name, place] : cases) {
        SCOPED_TRACE(name);
        place();
        writeFile(validator, etag()); // would make the bytes there look resumable
        EXPECT_EQ(download(1000), partial);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(partial)));
        EXPECT_EQ(readFile(partial), content);
        EXPECT_EQ(readFile(outside), notes);
        EXPECT_FALSE(fs::exists(folder.path / "gone"));
        fs::remove(partial);
    }
}

TEST_F(FileDownloaderTest, CompletePartialIsValidatedWithoutARequest) {
    const std::string content = bytePattern(1000);
    hub.addFile(modelRepo, "model.bin", content);
    writeFile(partial, content);
    writeFile(validator, "\"v\"");
    download(1000);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(validator));

    // An HTML page, or a file larger than announced, is thrown away and fetched again.
    for (const std::string &bad : {"<!DOCTYPE html>" + bytePattern(985), bytePattern(1200)}) {
        writeFile(partial, bad);
        writeFile(validator, "\"v\"");
        const auto before = hub.requests().size();
        download(1000);
        EXPECT_EQ(readFile(partial), content);
        EXPECT_EQ(hub.requests().size(), before + 1);
        EXPECT_FALSE(hub.requests().back().range.has_value());
    }
}

TEST_F(FileDownloaderTest, CutConnectionResumesWithTheValidatorOfTheFirstTransfer) {
    const std::string content = bytePattern(200000);
    hub.addFile(modelRepo, "model.bin", content);
    struct Case {
        LocalHub::ETagMode mode;
        std::optional<std::string> lastModified;
        bool resumes;
    };
    for (const Case &c : {Case{LocalHub::ETagMode::strong, std::nullopt, true},
                          Case{LocalHub::ETagMode::weak, "Wed, 21 Oct 2015 07:28:00 GMT", true},
                          Case{LocalHub::ETagMode::weak, std::nullopt, false},
                          Case{LocalHub::ETagMode::none, std::nullopt, false}}) {
        fs::remove(partial);
        hub.setETagMode(c.mode);
        hub.setLastModified(c.lastModified);
        hub.script(path(), {Fault{.cutAfter = 70000}});
        const auto before = hub.requestsFor(path()).size();
        download(200000);
        EXPECT_EQ(readFile(partial), content);
        auto log = hub.requestsFor(path());
        ASSERT_EQ(log.size(), before + 2);
        if (c.resumes) {
            EXPECT_EQ(log.back().range, "bytes=70000-");
            if (c.lastModified)
                EXPECT_EQ(log.back().ifRange, c.lastModified);
            else
                EXPECT_FALSE(log.back().ifRange->starts_with("W/"));
        } else {
            EXPECT_FALSE(log.back().range.has_value());
        }
    }
}

// A file of several megabytes cut mid-way: every received byte is on disk, the retry resumes after
// the last of them, and the observer sees the content once, in order, from the byte each response
// starts at (what a caller hashing on the way in relies on).
TEST_F(FileDownloaderTest, ALargeFileCutMidwayResumesAndTheObserverSeesItsContent) {
    const std::string content = bytePattern(9 * 1024 * 1024 + 11);
    hub.addFile(modelRepo, "model.bin", content);
    const std::int64_t cut = 5 * 1024 * 1024 + 3;
    hub.script(path(), {Fault{.cutAfter = cut}});
    std::vector<std::int64_t> restarts;
    std::string seen;
    const ContentObserver observer{[&](std::int64_t offset) {
                                       restarts.push_back(offset);
                                       seen.resize(static_cast<std::size_t>(offset));
                                   },
                                   [&](const char *data, std::size_t size) { seen.append(data, size); }};
    FileDownloader::download(requestFor(), "model.bin", static_cast<std::int64_t>(content.size()), partial,
                             {}, 4, 1.0, config, std::nullopt, {},
                             DownloadTiming{&retryClock, &watchdogClock}, observer);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_TRUE(seen == content) << "the observer saw " << seen.size() << " bytes";
    EXPECT_EQ(restarts, (std::vector<std::int64_t>{0, cut}));
    auto log = hub.requestsFor(path());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].range, "bytes=" + std::to_string(cut) + "-");
}

TEST_F(FileDownloaderTest, StatusAnswers) {
    const std::string content = bytePattern(1000);
    hub.addFile(modelRepo, "model.bin", content);

    // 416: both files go, the next attempt starts over.
    writeFile(partial, content.substr(0, 400));
    writeFile(validator, etag());
    hub.script(path(), {Fault{.status = 416}});
    testing::internal::CaptureStderr();
    download(1000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is invalid (server rejected resume range (416))"), std::string::npos) << log;
    EXPECT_EQ(readFile(partial), content);

    // 404: no retry, partial state kept for later.
    writeFile(partial, content.substr(0, 400));
    writeFile(validator, "\"keep\"");
    hub.script(path(), {Fault{.status = 404}});
    auto notFound = failureOf(1000);
    try {
        std::rethrow_exception(notFound);
    } catch (const DownloadError &error) {
        ASSERT_EQ(error.kind(), DownloadError::Case::downloadFailed);
        try {
            std::rethrow_exception(error.underlying());
        } catch (const DomainError &status) {
            EXPECT_EQ(status.domain(), "HTTP");
            EXPECT_EQ(status.code(), 404);
        }
    }
    EXPECT_EQ(readFile(partial), content.substr(0, 400));
    EXPECT_EQ(readFile(validator), "\"keep\"");

    // 500 is retried; 503 with Retry-After waits what the server asks, up to 30 s.
    fs::remove(partial);
    fs::remove(validator);
    hub.script(path(),
               {Fault{.status = 500}, Fault{.status = 503, .retryAfter = "120"}, Fault{.status = 429}});
    download(1000);
    EXPECT_EQ(readFile(partial), content);
    std::vector<double> waits;
    for (auto d : retryClock.sleeps())
        waits.push_back(std::chrono::duration<double>(d).count());
    EXPECT_EQ(waits, (std::vector<double>{1.0, 1.0, 30.0, 4.0}));
}

TEST_F(FileDownloaderTest, HtmlAndWrongSizedArtifactsAreRefusedAndDeleted) {
    hub.addFile(modelRepo, "model.bin", bytePattern(1000));
    hub.script(path(),
               {Fault{.status = 200, .body = "<p>busy</p>", .contentType = "text/html; charset=UTF-8"}},
               true);
    auto html = failureOf(1000);
    try {
        std::rethrow_exception(html);
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.reason(), "server returned Content-Type: text/html; charset=utf-8");
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));

    hub.script(path(), {});
    auto wrongSize = failureOf(999);
    try {
        std::rethrow_exception(wrongSize);
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.reason(), "size mismatch (expected 999 bytes, got 1000)");
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(hub.requestsFor(path()).size(), 4u + 4u);

    // No announced size: only the empty-file and markup checks apply.
    hub.addFile(modelRepo, "empty.bin", "");
    hub.addFile(modelRepo, "page.bin", "\n<html><body>hi</body></html>");
    for (std::string file : {"empty.bin", "page.bin"}) {
        try {
            download(0, {}, file);
            FAIL() << file;
        } catch (const DownloadError &error) {
            EXPECT_EQ(error.reason(),
                      file == "empty.bin" ? "empty file" : "response body begins with HTML markup");
        }
    }
    EXPECT_EQ(download(0), partial);
}

TEST_F(FileDownloaderTest, ResumedBytesThatDoNotLineUpAreNeverAppended) {
    const std::string content = bytePattern(1000);
    hub.addFile(modelRepo, "model.bin", content);
    writeFile(partial, content.substr(0, 500));
    writeFile(validator, etag());
    hub.script(path(), {Fault{.headers = {{"Content-Range", "bytes 0-499/1000"}}}});
    download(1000);
    EXPECT_EQ(readFile(partial), content);
    auto log = hub.requestsFor(path());
    ASSERT_EQ(log.size(), 3u); // the etag probe, the refused resume, a fresh transfer
    EXPECT_FALSE(log.back().range.has_value());
}

TEST_F(FileDownloaderTest, WatchdogCancelsAStalledTransferAndTheRetryResumes) {
    const std::string content = bytePattern(300000);
    hub.addFile(modelRepo, "model.bin", content);
    hub.script(path(), {Fault{.stallAfter = 100000}, Fault{.silent = true}});
    BackgroundDownload running(*this, 300000);
    // First attempt: bytes arrive, then nothing; one window passes with too little growth.
    watchdogClock.waitForSleepers(1);
    ASSERT_TRUE(partialReaches(100000)) << "the first 100000 bytes never reached the partial file";
    testing::internal::CaptureStderr();
    watchdogClock.advance(std::chrono::seconds(120));
    // Second attempt: a silent connection (no head at all) stalls too.
    const bool retried = test_support::waitUntil([&] { return hub.requestsFor(path()).size() >= 2; });
    if (!retried)
        testing::internal::GetCapturedStderr();
    ASSERT_TRUE(retried) << "the stalled transfer was never retried";
    watchdogClock.waitForSleepers(1);
    watchdogClock.advance(std::chrono::seconds(120));
    const std::exception_ptr failure = running.finish();
    const std::string log = testing::internal::GetCapturedStderr();
    if (failure)
        std::rethrow_exception(failure);
    EXPECT_NE(log.find("Download of model.bin stalled (<1048576 bytes in 120s); cancelling for retry."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("stalled (no meaningful progress for 120s); cancelled for retry."), std::string::npos);
    EXPECT_EQ(readFile(partial), content);
    auto requests = hub.requestsFor(path());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].range, "bytes=100000-");
    EXPECT_EQ(requests[2].range, "bytes=100000-");
}

TEST_F(FileDownloaderTest, TricklingBodyBelowTheThresholdIsAStall) {
    const std::string content = bytePattern(200000);
    hub.addFile(modelRepo, "model.bin", content);
    // Slow enough that the whole body cannot arrive before the watchdog is stepped, however long a
    // loaded machine keeps this thread from running.
    hub.script(path(), {Fault{.trickleBytes = 1000, .trickleDelay = std::chrono::milliseconds(100)}});
    BackgroundDownload running(*this, 200000);
    watchdogClock.waitForSleepers(1);
    ASSERT_TRUE(partialReaches(3000)) << "the trickle never reached 3000 bytes";
    testing::internal::CaptureStderr();
    watchdogClock.advance(std::chrono::seconds(120));
    const std::exception_ptr failure = running.finish();
    testing::internal::GetCapturedStderr();
    if (failure)
        std::rethrow_exception(failure);
    EXPECT_EQ(readFile(partial), content);
    auto requests = hub.requestsFor(path());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].range.has_value());
}

TEST_F(FileDownloaderTest, WatchdogOffRunsNoTimer) {
    hub.addFile(modelRepo, "model.bin", bytePattern(5000));
    config.minStallBytes = 0;
    download(5000);
    config = DownloadConfig{30, 1, 0, 4};
    fs::remove(partial);
    download(5000);
    EXPECT_TRUE(watchdogClock.sleeps().empty());
}

// A window of 1e10 s once overflowed the watchdog's duration: every transfer "stalled" at once while its
// data flowed. A window no clock can hold never ends, so it runs no watchdog; NaN is refused.
TEST_F(FileDownloaderTest, AStallWindowPastTheClockRunsNoWatchdogAndNaNIsRefused) {
    const std::string content = bytePattern(5000);
    hub.addFile(modelRepo, "model.bin", content);
    for (const double window : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(window);
        hub.script(path(), {Fault{.trickleBytes = 1000, .trickleDelay = std::chrono::milliseconds(20)}});
        config = DownloadConfig{30, 1 << 20, window, 4};
        fs::remove(partial);
        EXPECT_EQ(download(5000), partial);
        EXPECT_EQ(readFile(partial), content);
        EXPECT_TRUE(watchdogClock.sleeps().empty());
    }
    config = DownloadConfig{30, 1 << 20, std::numeric_limits<double>::quiet_NaN(), 4};
    const std::size_t requests = hub.requestsFor(path()).size();
    try {
        std::rethrow_exception(failureOf(5000));
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::downloadFailed);
        EXPECT_NE(std::string(error.what()).find("DownloadConfig: stallWindow is nan"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(hub.requestsFor(path()).size(), requests); // refused before any request
}

TEST_F(FileDownloaderTest, CancellationEndsPromptlyAndKeepsThePartialFile) {
    hub.addFile(modelRepo, "model.bin", bytePattern(300000));
    hub.script(path(), {Fault{.stallAfter = 50000}});
    std::stop_source stop;
    BackgroundDownload running(*this, 300000, stop.get_token());
    ASSERT_TRUE(partialReaches(50000)) << "the first 50000 bytes never reached the partial file";
    stop.request_stop();
    const std::exception_ptr failure = running.finish();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(RetryPolicy::isCancellation(failure));
    EXPECT_EQ(fs::file_size(partial), 50000u);
    EXPECT_TRUE(fs::exists(validator));
    EXPECT_EQ(hub.requestsFor(path()).size(), 1u);
}

TEST_F(FileDownloaderTest, WriteFailuresKeepAResumablePartialFile) {
    const std::string content = bytePattern(400000);
    hub.addFile(modelRepo, "model.bin", content);

    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &limited);
    auto full = failureOf(400000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    try {
        std::rethrow_exception(full);
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EFBIG);
    }
    EXPECT_EQ(hub.requestsFor(path()).size(), 1u); // not retried
    EXPECT_EQ(fs::file_size(partial), 100000u);
    ASSERT_TRUE(fs::exists(validator));

    download(400000);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_EQ(hub.requestsFor(path()).back().range, "bytes=100000-");

    // A read-only folder: nothing can be created, the error says so.
    if (geteuid() != 0) {
        fs::path locked = folder.path / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        partial = locked / "model.bin.partial";
        EXPECT_THROW(download(400000), std::system_error);
        EXPECT_FALSE(fs::exists(partial));
    }
}

TEST_F(FileDownloaderTest, MalformedLengthsNeverYieldACompleteFile) {
    struct Case {
        const char *name;
        std::string reply;
        int requests;
    };
    const std::vector<Case> cases = {
        // Announces far more than it sends: a lost connection, retried, the partial kept for later.
        {"huge", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 9223372036854775000\r\n\r\nabc", 4},
        // Unreadable lengths are a bad answer, not a body to read until the connection closes.
        {"negative", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: -5\r\n\r\nabc", 1},
        {"overflow", "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 99999999999999999999\r\n\r\nabc", 1},
    };
    for (const auto &c : cases) {
        test_support::LocalHubRawServer server(c.reply);
        fs::remove(partial);
        fs::remove(validator);
        platform::net::HttpRequest request;
        request.url = server.baseURL() + path();
        EXPECT_THROW(FileDownloader::download(request, "model.bin", 10, partial, nullptr, 4, 1.0, config,
                                              std::nullopt, {}, DownloadTiming{&retryClock, &watchdogClock}),
                     platform::net::URLError)
            << c.name;
        EXPECT_EQ(server.requestHeads().size(), static_cast<std::size_t>(c.requests)) << c.name;
        if (fs::exists(partial)) {
            EXPECT_EQ(readFile(validator), "\"v1\"") << c.name; // resumable, never handed back
        }
    }
}

TEST_F(FileDownloaderTest, ARangeAnswerThatEndsBeforeTheFileIsACutTransfer) {
    // Without an announced size only the server's own total tells a whole file from a cut one.
    struct Case {
        const char *name;
        std::string onDisk; // partial file before the request, with a validator when not empty
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"fresh", "",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/1000\r\n"
         "Content-Length: 10\r\n\r\n0123456789"},
        {"resumed", "01234",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/1000\r\n"
         "Content-Length: 5\r\n\r\n56789"},
    };
    for (const auto &c : cases) {
        test_support::LocalHubRawServer server(c.reply);
        fs::remove(partial);
        fs::remove(validator);
        if (!c.onDisk.empty()) {
            writeFile(partial, c.onDisk);
            writeFile(validator, "\"v1\"");
        }
        platform::net::HttpRequest request;
        request.url = server.baseURL() + path();
        EXPECT_THROW(FileDownloader::download(request, "model.bin", 0, partial, nullptr, 1, 1.0, config,
                                              std::nullopt, {}, DownloadTiming{&retryClock, &watchdogClock}),
                     platform::net::URLError)
            << c.name;
        EXPECT_EQ(readFile(partial), "0123456789") << c.name; // kept for the next attempt
    }
}

TEST_F(FileDownloaderTest, OfflineModeMakesNoRequest) {
    hub.addFile(modelRepo, "model.bin", "x");
    HFClient::setOfflineMode(true);
    auto failure = failureOf(1);
    HFClient::setOfflineMode(false);
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.operation(), "download(model.bin)");
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloaderTest, FetchDataChecksTheBody) {
    EnvVar base("REGISTRY_URL", hub.baseURL());
    EnvVar token("HF_TOKEN", "t");
    hub.addFile(modelRepo, "config.json", R"({"a":1})");
    hub.addFile(modelRepo, "empty.json", "");
    const DownloadTiming timing{&retryClock, &watchdogClock};
    hub.script(path("config.json"), {Fault{.status = 429}});
    auto bytes = FileDownloader::fetchData(hub.baseURL() + path("config.json"), "config.json", 4, 1.0,
                                           std::nullopt, {}, timing);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"a":1})");
    EXPECT_EQ(hub.requestsFor(path("config.json")).back().authorization, "Bearer t");
    try {
        FileDownloader::fetchData(hub.baseURL() + path("empty.json"), "empty.json", 1, 1.0, std::nullopt, {},
                                  timing);
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.reason(), "empty file");
    }
    try {
        FileDownloader::fetchData(hub.baseURL() + path("missing.json"), "missing.json", 4, 1.0, std::nullopt,
                                  {}, timing);
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to download missing.json: the hub answered HTTP 404 (Entry not found)");
    }
}

// A refusal names what the hub answered, streamed or fetched whole: the status and, when the body has
// one, the hub's own words. A 4xx is not tried again; a 5xx or a busy hub is, and the last answer is told.
TEST_F(FileDownloaderTest, ARefusalNamesTheStatusAndTheHubsMessage) {
    EnvVar base("REGISTRY_URL", hub.baseURL());
    hub.addFile(modelRepo, "model.bin", bytePattern(1000));
    const struct {
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {401, R"({"error":"Access to model owner/model is restricted."})",
         "Failed to download model.bin: the hub answered HTTP 401 (Access to model owner/model is restricted.)"},
        {403, R"({"error":"Forbidden"})", "Failed to download model.bin: the hub answered HTTP 403 (Forbidden)"},
        {404, R"({"error":"Entry not found"})",
         "Failed to download model.bin: the hub answered HTTP 404 (Entry not found)"},
        {500, "Internal Server Error", "Failed to download model.bin: the hub answered HTTP 500"},
        {502, R"({"message":"Bad gateway"})", "Failed to download model.bin: the hub answered HTTP 502 (Bad gateway)"},
        {429, R"({"error":"Too many requests"})",
         "Hugging Face rate limit encountered: Rate limited while {activity} model.bin (HTTP 429) (the hub said: Too "
         "many requests)"},
        {503, "busy", "Hugging Face rate limit encountered: Rate limited while {activity} model.bin (HTTP 503)"},
    };
    const auto expected = [](std::string message, const std::string &activity) {
        if (const auto at = message.find("{activity}"); at != std::string::npos)
            message.replace(at, 10, activity);
        return message;
    };
    const DownloadTiming timing{&retryClock, &watchdogClock};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const Fault refusal{.status = c.status, .body = c.body, .contentType = "application/json"};
        const std::vector<Fault> everyAttempt(4, refusal);
        hub.script(path(), everyAttempt);
        try {
            download(1000);
            ADD_FAILURE() << "downloaded";
        } catch (const DownloadError &error) {
            EXPECT_EQ(std::string(error.what()), expected(c.message, "downloading"));
        }
        EXPECT_FALSE(fs::exists(partial)) << "a refusal's body is never written";
        hub.script(path(), everyAttempt);
        try {
            FileDownloader::fetchData(hub.baseURL() + path(), "model.bin", 4, 1.0, std::nullopt, {}, timing);
            ADD_FAILURE() << "fetched";
        } catch (const DownloadError &error) {
            EXPECT_EQ(std::string(error.what()), expected(c.message, "fetching"));
        }
        hub.script(path(), {});
    }
}

} // namespace
