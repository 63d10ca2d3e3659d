// Long-audio chunking over a 30-minute recording of token-coded speech, with 1, 2, 4 and 8 workers in one
// run. The models are the token-coded set with a heavier encoder: six dense layers of width 1022 over the
// 187 frames of a window ride along in channels the joint network never reads, so a window costs tens of
// milliseconds while the transcript stays exact.
//
// Figures (reported, not asserted):
//   driver_ratio, one worker: the driver's own time (reads, start search, scheduling, merge, seam steps:
//     the wall time less the summed window predictions) over the summed predictions; target <= 3 %.
//   speedup, N workers: one worker's wall time over N workers'; target >= 0.75 x N for N = min(4, cores).
// Each worker count runs twice: with the runtime's shared thread budget at 1, so every prediction runs on
// its worker's thread alone (what the driver's parallelism buys), and at the core count (the default).

#include "tests/support/HeavyTokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"

#include "platform/coreml/MLModelConfiguration.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kHeavyLayers = 6;
constexpr int kRecordingSymbols = 3750; // 6 frames each: 30 minutes

int usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Recording {
    fs::path dir;
    std::optional<AsrModels> models;
    std::shared_ptr<const AudioSampleSource> source;
    std::int64_t totalSamples = 0;
    std::size_t symbolCount = 0;

    Recording() {
        dir = fs::temp_directory_path() / ("bench-chunking-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        models.emplace(tokencoded::buildHeavyModelSet(dir, kHeavyLayers));
        // No symbol repeats one of the two before it, as in speech (the merge pairs equal tokens 1 s apart).
        std::mt19937 rng(30);
        std::vector<int> symbols;
        while (symbols.size() < kRecordingSymbols) {
            const int s = std::uniform_int_distribution<int>(1, tokencoded::kSymbols)(rng);
            const std::size_t n = symbols.size();
            if ((n >= 1 && symbols[n - 1] == s) || (n >= 2 && symbols[n - 2] == s))
                continue;
            symbols.push_back(s);
        }
        symbolCount = symbols.size();
        std::vector<float> audio = tokencoded::speak(symbols, 0.4f);
        totalSamples = static_cast<std::int64_t>(audio.size());
        source = std::make_shared<ArrayAudioSampleSource>(std::move(audio));
    }
    ~Recording() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Recording &recording() {
    static Recording r;
    return r;
}

// Wall seconds of one worker, by thread budget.
std::map<int, double> &oneWorkerWall() {
    static std::map<int, double> walls;
    return walls;
}

void BM_Chunking(benchmark::State &state) {
    const int workers = static_cast<int>(state.range(0));
    const int budget = static_cast<int>(state.range(1));
    platform::coreml::MLModelConfiguration::setSharedThreadCount(budget);
    Recording &r = recording();
    ASRConfig config = ASRConfig::defaults();
    config.parallelChunkConcurrency = workers;
    AsrManager manager(config, r.models);

    std::atomic<std::int64_t> predictionNanos{0};
    std::atomic<int> windows{0};
    ChunkProcessor processor(r.source, r.totalSamples, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    processor.modelCalls.inference = [&](AsrManager &worker, std::span<const float> samples,
                                         std::optional<int> length, std::optional<int> frames,
                                         TdtDecoderState &s, const DecoderArguments &arguments,
                                         std::stop_token stop) {
        const auto start = Clock::now();
        InferenceResult result = AsrInferencePipeline::executeMLInferenceWithTimings(
            worker, samples, length, frames, s, arguments, stop);
        predictionNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        ++windows;
        return result;
    };

    double wall = 0;
    double cpu = 0;
    double predictions = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        predictionNanos = 0;
        windows = 0;
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        const ASRResult result = processor.process(manager, start, {}, {}, {});
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = processCpuSeconds() - cpuStart;
        predictions = static_cast<double>(predictionNanos.load()) * 1e-9;
        tokens = result.tokenTimings->size();
        state.SetIterationTime(wall);
    }
    if (tokens != r.symbolCount)
        state.SkipWithError(("transcript has " + std::to_string(tokens) + " tokens, expected " +
                             std::to_string(r.symbolCount))
                                .c_str());
    if (workers == 1)
        oneWorkerWall()[budget] = wall;
    state.counters["cores"] = usableCores();
    state.counters["windows"] = windows.load();
    state.counters["wall_s"] = wall;
    state.counters["cpu_per_wall"] = cpu / wall;
    state.counters["predictions_s"] = predictions;
    state.counters["window_ms"] = windows ? predictions / windows * 1e3 : 0;
    if (workers == 1)
        state.counters["driver_ratio"] = (wall - predictions) / predictions;
    if (oneWorkerWall().count(budget))
        state.counters["speedup"] = oneWorkerWall()[budget] / wall;
}

} // namespace

int main(int argc, char **argv) {
    const int cores = usableCores();
    std::printf("cores available: %d; speed-up target for N = %d workers: >= %.2f; driver target <= 3 %%\n",
                cores, std::min(4, cores), 0.75 * std::min(4, cores));
    for (const int budget : {1, cores})
        for (const int workers : {1, 2, 4, 8})
            benchmark::RegisterBenchmark("BM_Chunking", BM_Chunking)
                ->Args({workers, budget})
                ->ArgNames({"workers", "threads"})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
