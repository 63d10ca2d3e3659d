// 1 GB over loopback from the local test hub: our resumable downloader against `curl -o` on the same
// URL in the same run. Prints the time ratio (ours / curl) and our peak resident memory.
// HARKENER_BENCH_DOWNLOAD_MB changes the file size.
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "tests/support/LocalHub.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string repo = "bench/download";

struct Fixture {
    fs::path folder;
    std::unique_ptr<test_support::LocalHub> hub;
    std::int64_t size = 0;
    std::string url;

    Fixture() {
        const char *megabytes = std::getenv("HARKENER_BENCH_DOWNLOAD_MB");
        size = static_cast<std::int64_t>(megabytes ? std::atoll(megabytes) : 1024) * 1024 * 1024;
        folder = fs::temp_directory_path() / ("harkener-bench-download-" + std::to_string(getpid()));
        fs::create_directories(folder / "hub" / repo);
        // A sparse file: no disk space or time spent to make it.
        const fs::path file = folder / "hub" / repo / "big.bin";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0)
            std::abort();
        ::close(fd);
        hub = std::make_unique<test_support::LocalHub>(folder / "hub");
        url = hub->baseURL() + test_support::LocalHub::resolvePath(repo, "main", "big.bin");
    }
    ~Fixture() {
        hub.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

// Fastest run of each: loopback throughput on a shared machine is noisy, the minimum is the stable figure.
double oursBest = 0, curlBest = 0;

// Writes back what the previous run left dirty, so neither contender pays for the other's file.
void settle(benchmark::State &state) {
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

void keepBest(double &best, double seconds) {
    best = best == 0 ? seconds : std::min(best, seconds);
}

void BM_OurDownloader(benchmark::State &state) {
    auto &f = fixture();
    const fs::path partial = f.folder / "ours.partial";
    for (auto _ : state) {
        platform::net::HttpRequest request;
        request.url = f.url;
        request.timeoutSeconds = 1800;
        settle(state);
        const auto start = Clock::now();
        auto result = DuzezorEduzu::FileDownloader::download(
            request, "big.bin", f.size, partial, nullptr, 1, 1.0,
            DuzezorEduzu::DownloadConfig::defaultConfig(), DuzezorEduzu::URLSessionConfiguration{});
        keepBest(oursBest, std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(result);
        fs::remove(partial);
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}

void BM_CurlOutput(benchmark::State &state) {
    auto &f = fixture();
    const fs::path output = f.folder / "curl.out";
    const std::string command = "curl -s -f --noproxy '*' -o '" + output.string() + "' '" + f.url + "'";
    for (auto _ : state) {
        settle(state);
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        keepBest(curlBest, std::chrono::duration<double>(Clock::now() - start).count());
        fs::remove(output);
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}

// A first round warms the hub and the page cache for both.
BENCHMARK(BM_CurlOutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDownloader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDownloader)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDownloader)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    if (oursBest > 0 && curlBest > 0) {
        const double ours = oursBest, curl = curlBest;
        const double megabytes = static_cast<double>(fixture().size) / (1024.0 * 1024.0);
        std::printf("file: %.0f MiB\n", megabytes);
        std::printf("fastest runs: ours: %.3f s (%.0f MiB/s), curl -o: %.3f s (%.0f MiB/s)\n", ours,
                    megabytes / ours, curl, megabytes / curl);
        std::printf("time ratio ours/curl: %.3f (target <= 1.1)\n", ours / curl);
    }
    // The hub serving the file runs in this process too, so this bounds our downloader's peak from above.
    std::printf("peak resident memory of this process (downloader + test hub): %.1f MiB (target < 64)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
