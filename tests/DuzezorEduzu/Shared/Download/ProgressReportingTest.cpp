#include "DuzezorEduzu/Shared/Download/ConcurrentProgress.h"
#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace DuzezorEduzu;

struct Recorder {
    std::mutex mutex;
    std::vector<DownloadProgress> reports;
    DownloadProgressHandler handler() {
        return [this](const DownloadProgress &progress) {
            std::lock_guard lock(mutex);
            reports.push_back(progress);
        };
    }
};

TEST(ConcurrentProgress, AggregatesFilesAndNeverGoesBack) {
    Recorder recorder;
    auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{recorder.handler(), 1.0}, 400, 2);
    auto first = progress->liveBytesCallback(0);
    auto second = progress->liveBytesCallback(1);
    second(50, 300);
    EXPECT_EQ(recorder.reports.back(), (DownloadProgress{50.0 / 400, DownloadPhase::downloading(0, 2)}));
    first(100, 100);
    progress->fileFinished(0, 100);
    EXPECT_EQ(recorder.reports.back(), (DownloadProgress{150.0 / 400, DownloadPhase::downloading(1, 2)}));
    // The second file starts over: its own count drops, the reported fraction does not.
    second(10, 300);
    EXPECT_EQ(recorder.reports.back().fractionCompleted, 150.0 / 400);
    second(300, 300);
    progress->fileFinished(1, 300);
    EXPECT_EQ(recorder.reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(2, 2)}));
}

TEST(ConcurrentProgress, ZeroTotalReportsFilesOnlyAndNoHandlerMeansNoCallback) {
    Recorder recorder;
    auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{recorder.handler(), 0.5}, 0, 4);
    progress->liveBytesCallback(0)(10, -1);
    EXPECT_TRUE(recorder.reports.empty());
    progress->fileFinished(0, -1);
    EXPECT_EQ(recorder.reports.back().fractionCompleted, 0.25 * 0.5);

    auto silent = std::make_shared<ConcurrentProgress>(ProgressReporter{nullptr, 1.0}, 100, 1);
    EXPECT_FALSE(silent->liveBytesCallback(0));
}

TEST(ConcurrentProgress, ParallelReportsArriveInOrder) {
    Recorder recorder;
    auto progress =
        std::make_shared<ConcurrentProgress>(ProgressReporter{recorder.handler(), 1.0}, 4 * 10000, 4);
    std::vector<std::thread> threads;
    for (int file = 0; file < 4; ++file)
        threads.emplace_back([&, file] {
            auto callback = progress->liveBytesCallback(file);
            for (int written = 1; written <= 10000; written += 7)
                callback(written, 10000);
            progress->fileFinished(file, 10000);
        });
    for (auto &thread : threads)
        thread.join();
    for (std::size_t i = 1; i < recorder.reports.size(); ++i)
        ASSERT_LE(recorder.reports[i - 1].fractionCompleted, recorder.reports[i].fractionCompleted);
    EXPECT_EQ(recorder.reports.back().fractionCompleted, 1.0);
}

TEST(ConcurrentProgress, EachFinishedFileGetsTheCountItsReportCarried) {
    // The "Downloaded c/N" line takes its count from here: a count kept beside the progress once
    // disagreed with it under parallel fetches.
    constexpr int files = 64;
    thread_local int reportedHere = -1;
    const DownloadProgressHandler handler = [](const DownloadProgress &progress) {
        reportedHere = std::get<DownloadPhase::Downloading>(progress.phase.value).completedFiles;
    };
    auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{handler, 1.0}, files, files);
    std::mutex mutex;
    std::vector<int> counts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int file = t; file < files; file += 8) {
                const int count = progress->fileFinished(file, 1);
                EXPECT_EQ(count, reportedHere);
                std::lock_guard lock(mutex);
                counts.push_back(count);
            }
        });
    for (auto &thread : threads)
        thread.join();
    std::sort(counts.begin(), counts.end());
    std::vector<int> expected(files);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(counts, expected);
}

TEST(ProgressReporter, LiveCallbackWeighsBytesAfterFinishedFiles) {
    Recorder recorder;
    ProgressReporter reporter{recorder.handler(), 0.5};
    auto callback = reporter.liveBytesCallback(100, 400, 1, 2);
    callback(300, 300);
    EXPECT_EQ(recorder.reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(1, 2)}));
    callback(200, 300);
    EXPECT_EQ(recorder.reports.back().fractionCompleted, 0.5 * 300 / 400);
    reporter.liveBytesCallback(0, 0, 0, 2)(10, 10);
    EXPECT_EQ(recorder.reports.size(), 2u);
    EXPECT_FALSE((ProgressReporter{nullptr, 1.0}.liveBytesCallback(0, 10, 0, 1)));
    EXPECT_EQ(downloadFraction(3, 0, 0, 0), 1.0);
    EXPECT_EQ(downloadFraction(1, 4, 0, 0), 0.25);
    EXPECT_EQ(downloadFraction(1, 4, 900, 400), 1.0);
}

} // namespace
