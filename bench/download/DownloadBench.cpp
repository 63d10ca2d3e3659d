// 1 GB over loopback from the local test hub: our resumable downloader against `curl -o` on the same
// URL in the same run. Prints the time ratio (ours / curl) and our peak resident memory.
// HARKENER_BENCH_DOWNLOAD_MB changes the file size.
// Also what the per-destination lock and the completeness test cost: their share of a cached load of a
// large model folder (ModelHub::loadModels, which takes the lock and runs the test once) and the lock's
// share of a transfer of the file above.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ModelFolderBuilder.h"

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
// Peak resident memory once the transfers are done, before any model is loaded.
long transferPeakKiB = 0;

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
            DuzezorEduzu::DownloadConfig::defaultConfig(), DuzezorEduzu::URLSessionConfiguration{},
            std::stop_token{});
        keepBest(oursBest, std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(result);
        fs::remove(partial);
    }
    state.SetBytesProcessed(state.iterations() * f.size);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    transferPeakKiB = usage.ru_maxrss;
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

// A cached repository folder of four models with 16 MiB of weights each.
const std::vector<std::string> cachedModels = {"A.mlmodelc", "B.mlmodelc", "C.mlmodelc", "D.mlmodelc"};

fs::path cachedModelsFolder() {
    static const fs::path models = [] {
        const fs::path root = fixture().folder / "Models";
        const fs::path repo = root / "silero-vad";
        const std::vector<double> weight(4096 * 1024, 0.5);
        for (const auto &name : cachedModels) {
            testsupport::ModelFolderBuilder builder("ios17");
            builder.input("x", "fp32", {1, 1024});
            const std::string w = builder.constant("w", "fp32", {4096, 1024}, weight);
            builder.op("linear", {{"x", "x"}, {"weight", w}}, {"y", "fp32", {1, 4096}});
            builder.output("y");
            builder.write(repo, name.substr(0, name.size() - std::string(".mlmodelc").size()));
        }
        // The catalogue's own files of the repository, small: the load checks them but opens only ours.
        for (const auto &name : DuzezorEduzu::ModelNames::getRequiredModelNames(DuzezorEduzu::Repo::vad)) {
            testsupport::ModelFolderBuilder builder("ios17");
            builder.input("x", "fp32", {1, 4});
            builder.op("identity", {{"x", "x"}}, {"y", "fp32", {1, 4}});
            builder.output("y");
            builder.write(repo, fs::path(name).stem().string());
        }
        // Marked as the revision the catalogue pins, as a finished download leaves it: the load then
        // trusts the folder and asks the hub nothing.
        const auto vad = DuzezorEduzu::Repo::vad;
        DuzezorEduzu::ModelCache::writeRevisionMarker(
            repo, DuzezorEduzu::ModelRegistry::mapRevision(DuzezorEduzu::remotePath(vad),
                                                           DuzezorEduzu::revision(vad)));
        return root;
    }();
    return models;
}

double cachedLoadBest = 0, lockBest = 0, completenessBest = 0;

void BM_CachedLoadOfALargeFolder(benchmark::State &state) {
    const fs::path models = cachedModelsFolder();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto loaded = DuzezorEduzu::ModelHub::loadModels(DuzezorEduzu::Repo::vad, cachedModels, models,
                                                         platform::coreml::MLComputeUnits::cpuOnly, std::nullopt,
                                                         DuzezorEduzu::DownloadConfig::defaultConfig(), {}, {});
        keepBest(cachedLoadBest, std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(loaded);
    }
}

// Taken and given back as a download or a load does, a thousand times per iteration.
void BM_DestinationLock(benchmark::State &state) {
    const fs::path destination = fixture().folder / "Models" / "silero-vad";
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < 1000; ++i)
            DuzezorEduzu::DestinationLock lock(destination, std::stop_token{});
        keepBest(lockBest, std::chrono::duration<double>(Clock::now() - start).count() / 1000);
    }
}

// The test a cached load runs before it loads: every bundle looked into, a hundred times per iteration.
void BM_CompletenessTest(benchmark::State &state) {
    const fs::path repoFolder = cachedModelsFolder() / "silero-vad";
    const DuzezorEduzu::ModelCache::NameSet names(cachedModels.begin(), cachedModels.end());
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(DuzezorEduzu::ModelCache::missingModels(repoFolder, names));
        keepBest(completenessBest, std::chrono::duration<double>(Clock::now() - start).count() / 100);
    }
}

// A first round warms the hub and the page cache for both.
BENCHMARK(BM_CurlOutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDownloader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDownloader)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDownloader)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// After the transfers: the models these load would count in the transfers' peak memory otherwise.
BENCHMARK(BM_CachedLoadOfALargeFolder)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DestinationLock)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompletenessTest)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (oursBest > 0 && curlBest > 0) {
        const double ours = oursBest, curl = curlBest;
        const double megabytes = static_cast<double>(fixture().size) / (1024.0 * 1024.0);
        std::printf("file: %.0f MiB\n", megabytes);
        std::printf("fastest runs: ours: %.3f s (%.0f MiB/s), curl -o: %.3f s (%.0f MiB/s)\n", ours,
                    megabytes / ours, curl, megabytes / curl);
        std::printf("time ratio ours/curl: %.3f (target <= 1.1)\n", ours / curl);
    }
    if (cachedLoadBest > 0 && lockBest > 0) {
        std::printf("per-destination lock: %.1f us to take and give back\n", lockBest * 1e6);
        std::printf("completeness test of the folder: %.1f us\n", completenessBest * 1e6);
        std::printf("cached load of 4 x 16 MiB models: %.3f ms, with the lock against without: ratio %.4f "
                    "(target <= 1.02)\n",
                    cachedLoadBest * 1e3, cachedLoadBest / (cachedLoadBest - lockBest));
        const double overhead = lockBest + completenessBest;
        std::printf("cached load with the lock and the completeness test against without both: ratio %.4f "
                    "(target <= 1.02)\n",
                    cachedLoadBest / (cachedLoadBest - overhead));
        if (oursBest > 0)
            std::printf("transfer of the file above with its lock: ratio %.6f (one lock per file)\n",
                        (oursBest + lockBest) / oursBest);
    }
    // The hub serving the file runs in this process too, so this bounds our downloader's peak from above.
    if (transferPeakKiB > 0)
        std::printf("peak resident memory of the transfers (downloader + test hub): %.1f MiB (target < 64)\n",
                    static_cast<double>(transferPeakKiB) / 1024.0);
    return 0;
}
