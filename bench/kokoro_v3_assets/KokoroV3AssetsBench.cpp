// Kokoro V3 assets over a ~256 MB English variant served by the local test hub.
//   warm: ensure on a complete folder against a plain read + SHA-256 of the same files (target <= 1.15)
//   cold: ensure into an empty folder against ModelHub::fetchFile of the same files, unverified (<= 1.2)
//   and, to show what the cold figure is made of: the same files streamed unverified into files of the same
//   folder (the transfer and the writes ensure cannot skip), and SHA-256 of the same bytes in memory
// HARKENER_BENCH_KOKORO_MB changes the total size, HARKENER_BENCH_KOKORO_DIR the folder (default /dev/shm).
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "platform/crypto/SHA256.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LocalHub.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Assets = DuzezorEduzu::KokoroAneV3Assets;
using Clock = std::chrono::steady_clock;

// Weight files of the English set: 5 V3 stages and 7 base models.
constexpr std::size_t weightFiles = 12;

struct Fixture {
    fs::path folder;
    std::unique_ptr<test_support::LocalHub> hub;
    std::unique_ptr<test_support::KokoroV3HubFixture> assets;
    Assets::Pins pins;
    std::vector<std::string> remotePaths; // every file ensure verifies, as (remote path, revision)
    std::vector<std::string> revisions;
    std::vector<fs::path> localFiles;
    std::int64_t totalBytes = 0;

    Fixture() {
        const char *megabytes = std::getenv("HARKENER_BENCH_KOKORO_MB");
        const std::size_t total = static_cast<std::size_t>(megabytes ? std::atoll(megabytes) : 256) << 20;
        // The variant folders lie in memory when /dev/shm exists, so the figures measure this code rather
        // than the machine's disk (writing 256 MB to a shared virtual disk can take seconds on its own).
        const char *place = std::getenv("HARKENER_BENCH_KOKORO_DIR");
        const fs::path parent = place                          ? fs::path(place)
                                : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
        folder = parent / ("harkener-bench-kokoro-v3-" + std::to_string(getpid()));
        hub = std::make_unique<test_support::LocalHub>(folder / "hub");
        hub->setDigestCaching(true);
        ::setenv("REGISTRY_URL", hub->baseURL().c_str(), 1);
        assets = std::make_unique<test_support::KokoroV3HubFixture>(*hub, std::string(Assets::baseRevision),
                                                                    total / weightFiles, false);
        pins.englishManifestSHA256 = assets->manifestSHA256("en");
        pins.englishVocabBytes = static_cast<std::int64_t>(assets->englishVocab.size());
        pins.englishVocabSHA256 = test_support::KokoroV3HubFixture::sha256(assets->englishVocab);

        // One complete folder tells which files a call verifies.
        const fs::path variant =
            Assets::ensure(DuzezorEduzu::KokoroAneVariant::english, folder / "warm", {}, pins);
        const auto manifest =
            Assets::Manifest::decode(DuzezorEduzu::readFileContents(variant / "manifest.json"));
        auto add = [&](const std::string &remote, const std::string &revision, const fs::path &local) {
            remotePaths.push_back(remote);
            revisions.push_back(revision);
            localFiles.push_back(local);
            totalBytes += static_cast<std::int64_t>(fs::file_size(local));
        };
        add("ANE-v3/manifest.json", pins.v3Revision, variant / "manifest.json");
        for (const auto &file : Assets::selectedFiles(manifest))
            add("ANE-v3/" + file.path, pins.v3Revision, variant / file.path);
        for (const auto &entry : Assets::baseIndex(manifest, variant, {}, pins))
            add(entry.path, pins.baseRevision, variant / "base" / entry.path.substr(4));
        add(std::string(Assets::englishVocabPath), pins.baseRevision, variant / "vocab.json");
        add("ANE/af_heart.bin", pins.baseRevision, variant / "voices/af_heart.bin");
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

// Fastest run of each: the minimum is the stable figure on a shared machine.
double warmBest = 0, readBest = 0, coldBest = 0, fetchBest = 0, streamBest = 0, hashBest = 0;

void keepBest(double &best, double seconds) {
    best = best == 0 ? seconds : std::min(best, seconds);
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_WarmEnsure(benchmark::State &state) {
    auto &f = fixture();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto folder = Assets::ensure(DuzezorEduzu::KokoroAneVariant::english, f.folder / "warm", {}, f.pins);
        keepBest(warmBest, since(start));
        benchmark::DoNotOptimize(folder);
    }
    state.SetBytesProcessed(state.iterations() * f.totalBytes);
}

void BM_ReadAndHash(benchmark::State &state) {
    auto &f = fixture();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto &file : f.localFiles) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            platform::crypto::SHA256 digest;
            ssize_t got;
            while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
                digest.update(buffer.data(), static_cast<std::size_t>(got));
            ::close(fd);
            auto hex = digest.finalizeHex();
            benchmark::DoNotOptimize(hex);
        }
        keepBest(readBest, since(start));
    }
    state.SetBytesProcessed(state.iterations() * f.totalBytes);
}

void BM_ColdEnsure(benchmark::State &state) {
    auto &f = fixture();
    const fs::path root = f.folder / "cold";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        ::sync();
        state.ResumeTiming();
        const auto start = Clock::now();
        auto folder = Assets::ensure(DuzezorEduzu::KokoroAneVariant::english, root, {}, f.pins);
        keepBest(coldBest, since(start));
        benchmark::DoNotOptimize(folder);
    }
    state.SetBytesProcessed(state.iterations() * f.totalBytes);
}

void BM_FetchOnly(benchmark::State &state) {
    auto &f = fixture();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < f.remotePaths.size(); ++i) {
            // Unverified: the bare transfer the verified ensure is measured against.
            auto bytes = DuzezorEduzu::ModelHub::fetchFile(
                Assets::remoteURL(f.remotePaths[i], f.revisions[i]), f.remotePaths[i], 4, 1.0,
                DuzezorEduzu::HubFileCheck::ofBytes([](std::string_view) {}), {});
            benchmark::DoNotOptimize(bytes);
        }
        keepBest(fetchBest, since(start));
    }
    state.SetBytesProcessed(state.iterations() * f.totalBytes);
}

void BM_StreamToFiles(benchmark::State &state) {
    auto &f = fixture();
    const fs::path root = f.folder / "stream";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root);
        fs::create_directories(root);
        ::sync();
        state.ResumeTiming();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < f.remotePaths.size(); ++i) {
            platform::net::HttpRequest request;
            request.url = Assets::remoteURL(f.remotePaths[i], f.revisions[i]);
            const auto file = DuzezorEduzu::FileDownloader::download(
                request, f.remotePaths[i], -1, root / std::to_string(i), {}, 4, 1.0,
                DuzezorEduzu::DownloadConfig::defaultConfig(), std::nullopt, std::stop_token{});
            benchmark::DoNotOptimize(file);
        }
        keepBest(streamBest, since(start));
    }
    state.SetBytesProcessed(state.iterations() * f.totalBytes);
}

void BM_HashInMemory(benchmark::State &state) {
    auto &f = fixture();
    std::vector<std::string> contents;
    for (const auto &file : f.localFiles)
        contents.push_back(DuzezorEduzu::readFileContents(file));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto &content : contents) {
            platform::crypto::SHA256 digest;
            digest.update(content.data(), content.size());
            auto hex = digest.finalizeHex();
            benchmark::DoNotOptimize(hex);
        }
        keepBest(hashBest, since(start));
    }
    state.SetBytesProcessed(state.iterations() * f.totalBytes);
}

BENCHMARK(BM_ReadAndHash)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmEnsure)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndHash)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmEnsure)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchOnly)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamToFiles)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdEnsure)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchOnly)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamToFiles)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdEnsure)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashInMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double megabytes = static_cast<double>(fixture().totalBytes) / (1024.0 * 1024.0);
    std::printf("variant folder: %.0f MiB in %zu files under %s\n", megabytes, fixture().localFiles.size(),
                fixture().folder.parent_path().c_str());
    if (warmBest > 0 && readBest > 0)
        std::printf("warm ensure %.3f s / read + SHA-256 %.3f s = %.3f (target <= 1.15)\n", warmBest,
                    readBest, warmBest / readBest);
    if (coldBest > 0 && fetchBest > 0)
        std::printf("cold ensure %.3f s / fetchFile %.3f s = %.3f (target <= 1.2)\n", coldBest, fetchBest,
                    coldBest / fetchBest);
    if (streamBest > 0 && hashBest > 0 && fetchBest > 0)
        std::printf("floor of the cold ensure: streaming to files alone %.3f s (%.2f x fetchFile), SHA-256 "
                    "alone %.3f s (%.2f x fetchFile); cold ensure / streaming to files = %.3f\n",
                    streamBest, streamBest / fetchBest, hashBest, hashBest / fetchBest,
                    coldBest / streamBest);
    return 0;
}
