// The runtime on several threads, side by side with two plain threaded baselines on the same
// shapes: a smaller encoder of bench/encoder's kind (width 512, feed-forward 2048, 8 heads, the
// 15 s window's 188 frames) of 2 and of 6 blocks with fp16 weights, through the Core ML runtime,
// against, on OpenMP threads of the same width,
//   - its bare matrix products through oneDNN's sgemm (BareProducts), which leave out every layer
//     that is not a product;
//   - the same products with those layers (front-end depthwise convolutions and relus, norms,
//     softmax, activations, residual adds) through oneDNN's own primitives (BareLayers): the work
//     a reference CPU runtime does. Transposes, reshapes and the linears' bias adds are left out.
//
// Per model and width, each figure printed against its target (reported, not asserted):
//   model median over bare products' median <= 1.10, and best against best <= 1.10;
//   the same two against the oneDNN layers baseline;
//   the median prediction within 1.10 of the best;
//   a prediction after 100 ms idle (median of a series) <= 1.10 x one straight after another;
//   CPU per wall over an idle second right after a prediction <= 0.02 (no thread spins while
//   the runtime waits for the next window).
// The baselines' own spread and after-idle figures are printed beside the model's, unjudged, with
// the layers baseline's CPU per wall (near the width when its threads all work). Once per shape,
// the layers baseline's non-product layers alone at one thread: the work BareProducts leaves out.
// "Region" times one parallel region of empty parts (three per thread) on the runtime's threads,
// held awake as during a prediction and parked as between predictions: the cost each product
// and elementwise pass split over threads pays, unjudged.
//
// Options: --threads=1,4,8 (widths; default 1, 2, 4 and all), --blocks=2,6 (default both),
// --runs=N (predictions per back-to-back series, default 20; after-idle series are half as long),
// --model-only (no baseline: for a profile of the runtime alone).
#include "bench/encoder/BareLayers.h"
#include "bench/encoder/EncoderModel.h"
#include "bench/encoder/PredictionTiming.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/dsp/ComputeThreads.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::coreml;
using namespace encoderbench;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPause{100};

EncoderShape shapeOf(int64_t blocks) {
    EncoderShape s;
    s.blocks = blocks;
    s.width = 512;
    s.hidden = 2048;
    return s;
}

struct Job {
    fs::path folder;
    int64_t blocks = 2;
    int threads = 1;
    int runs = 20;
    bool baseline = true;
    bool layersAlone = false; // time the baseline's non-product layers at one thread
};

struct Figures {
    std::string label;
    double modelMedian = 0, modelBest = 0, modelAfterIdle = 0, idleCpu = 0;
    double modelCpu = 0, modelAfterIdleCpu = 0; // process CPU seconds per prediction (medians)
    double bareMedian = 0, bareBest = 0, bareAfterIdle = 0;
    double layersMedian = 0, layersBest = 0, layersAfterIdle = 0, layersCpuPerWall = 0;
    double layersAlone = 0; // the non-product layers alone at one thread (median)
};
std::vector<Figures> results;

struct BaselineTimes {
    double median = 0, best = 0, afterIdle = 0, cpuPerWall = 0;
};

// A baseline's runs back to back and after idle, once its buffers and threads exist.
BaselineTimes timeBaseline(const std::function<void()> &run, int runs) {
    for (int i = 0; i < 3; ++i)
        run();
    const Series straight = backToBack(run, runs);
    BaselineTimes t;
    t.median = straight.median();
    t.best = straight.best();
    t.cpuPerWall = straight.cpuMedian() / t.median;
    t.afterIdle = afterIdle(run, std::max(3, runs / 2), kPause).median();
    // OpenMP's workers wait awake for a while after a region: let them sleep before the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return t;
}

void BM_EncoderThreads(benchmark::State &state, Job job) {
    MLModelConfiguration::setSharedThreadCount(job.threads);
    omp_set_num_threads(job.threads); // the baseline's threads, at the runtime's width
    const EncoderShape shape = shapeOf(job.blocks);
    auto model = MLModel::load(job.folder);
    const MLDictionaryFeatureProvider features = randomMelFeatures(shape);
    const auto predict = [&] { benchmark::DoNotOptimize(model->prediction(features)); };
    for (int i = 0; i < 3; ++i)
        predict(); // buffers, primitives and threads exist before timing
    Series straight;
    for (auto _ : state)
        state.SetIterationTime(timedInto(straight, predict));
    Figures f;
    f.label = "blocks:" + std::to_string(job.blocks) + "/threads:" + std::to_string(job.threads);
    f.modelMedian = straight.median();
    f.modelBest = straight.best();
    const Series paused = afterIdle(predict, std::max(3, job.runs / 2), kPause);
    f.modelAfterIdle = paused.median();
    f.modelCpu = straight.cpuMedian();
    f.modelAfterIdleCpu = paused.cpuMedian();
    f.idleCpu = idleCpuPerWall(predict, std::chrono::seconds(1));
    state.counters["model_ms"] = f.modelMedian * 1e3;
    state.counters["median_over_best"] = f.modelMedian / f.modelBest;
    state.counters["after_idle_ratio"] = f.modelAfterIdle / f.modelMedian;
    state.counters["idle_cpu_per_wall"] = f.idleCpu;
    results.push_back(f);
    if (!job.baseline)
        return;

    {
        BareProducts bare(shape);
        const BaselineTimes t = timeBaseline([&] { bare.run(); }, job.runs);
        f.bareMedian = t.median, f.bareBest = t.best, f.bareAfterIdle = t.afterIdle;
    }
    {
        BareLayers layers(shape);
        const BaselineTimes t = timeBaseline([&] { layers.run(); }, job.runs);
        f.layersMedian = t.median, f.layersBest = t.best, f.layersAfterIdle = t.afterIdle;
        f.layersCpuPerWall = t.cpuPerWall;
    }
    if (job.layersAlone) {
        omp_set_num_threads(1);
        BareLayers layers(shape);
        const auto alone = [&] { layers.runLayers(); };
        for (int i = 0; i < 3; ++i)
            alone();
        f.layersAlone = backToBack(alone, job.runs).median();
        omp_set_num_threads(job.threads);
    }

    state.counters["bare_ms"] = f.bareMedian * 1e3;
    state.counters["model_over_bare"] = f.modelMedian / f.bareMedian;
    state.counters["layers_ms"] = f.layersMedian * 1e3;
    state.counters["model_over_layers"] = f.modelMedian / f.layersMedian;
    results.back() = f;
}

void BM_Region(benchmark::State &state, int threads, bool awake) {
    using platform::dsp::ComputeThreads;
    MLModelConfiguration::setSharedThreadCount(threads);
    std::optional<ComputeThreads::KeepAwake> keep;
    if (awake)
        keep.emplace();
    std::atomic<int64_t> sink{0};
    const auto region = [&] {
        ComputeThreads::run(threads, int64_t{3} * threads,
                            [&](int64_t part) { sink.fetch_add(part, std::memory_order_relaxed); });
    };
    region(); // the pool's threads exist before timing
    for (auto _ : state) {
        if (!awake) {
            state.PauseTiming();
            // Long enough for every thread to park.
            std::this_thread::sleep_for(4 * ComputeThreads::kIdleSpin);
            state.ResumeTiming();
        }
        region();
    }
    benchmark::DoNotOptimize(sink.load());
}

void printVerdicts() {
    for (const Figures &f : results) {
        std::printf("%s: model %.2f ms median, %.2f ms best, %.2f ms after idle\n", f.label.c_str(),
                    f.modelMedian * 1e3, f.modelBest * 1e3, f.modelAfterIdle * 1e3);
        // Whether a slower prediction after a pause did more work or waited: at one thread, CPU
        // time that does not grow with the wall time means the thread was off the processor.
        std::printf("  CPU per prediction %.2f ms back to back, %.2f ms after idle (after idle over back to "
                    "back %.3f)\n",
                    f.modelCpu * 1e3, f.modelAfterIdleCpu * 1e3,
                    f.modelCpu > 0 ? f.modelAfterIdleCpu / f.modelCpu : 0.0);
        if (f.bareMedian > 0) {
            std::printf("  bare products %.2f ms median, %.2f ms best, %.2f ms after idle (median over best "
                        "%.2f, after idle over median %.2f)\n",
                        f.bareMedian * 1e3, f.bareBest * 1e3, f.bareAfterIdle * 1e3,
                        f.bareMedian / f.bareBest, f.bareAfterIdle / f.bareMedian);
            printAgainst("model over bare products (medians)", f.modelMedian / f.bareMedian, 1.10);
            printAgainst("model over bare products (best runs)", f.modelBest / f.bareBest, 1.10);
            std::printf("  oneDNN layers %.2f ms median, %.2f ms best, %.2f ms after idle (median over best "
                        "%.2f, after idle over median %.2f, CPU per wall %.2f)\n",
                        f.layersMedian * 1e3, f.layersBest * 1e3, f.layersAfterIdle * 1e3,
                        f.layersMedian / f.layersBest, f.layersAfterIdle / f.layersMedian,
                        f.layersCpuPerWall);
            if (f.layersAlone > 0)
                std::printf("  non-product layers ms at one thread (oneDNN, alone): %.2f\n",
                            f.layersAlone * 1e3);
            printAgainst("model over oneDNN layers (medians)", f.modelMedian / f.layersMedian, 1.10);
            printAgainst("model over oneDNN layers (best runs)", f.modelBest / f.layersBest, 1.10);
        }
        printAgainst("median over best", f.modelMedian / f.modelBest, 1.10);
        printAgainst("after 100 ms idle over back to back", f.modelAfterIdle / f.modelMedian, 1.10);
        printAgainst("CPU per wall over an idle second", f.idleCpu, 0.02);
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string threadList, blockList = "2,6", runs = "20";
    bool baseline = true;
    for (int i = 1; i < argc;) {
        const std::string arg = argv[i];
        std::string modelOnly;
        std::string *target = arg == "--model-only"             ? &modelOnly
                              : arg.rfind("--threads=", 0) == 0 ? &threadList
                              : arg.rfind("--blocks=", 0) == 0  ? &blockList
                              : arg.rfind("--runs=", 0) == 0    ? &runs
                                                                : nullptr;
        if (!target) {
            ++i;
            continue;
        }
        *target = arg.substr(arg.find('=') + 1);
        baseline = baseline && target != &modelOnly;
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> widths = widthList(threadList);
    if (widths.empty()) {
        widths = {1, 2, 4, all};
        std::sort(widths.begin(), widths.end());
        widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    }
    const fs::path scratch =
        fs::temp_directory_path() / ("encoder-threads-bench-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{scratch};
    for (const int blocks : widthList(blockList)) {
        const std::string name = "Encoder" + std::to_string(blocks) + "Blocks";
        EncoderWriter(scratch / (name + ".mlmodelc"), shapeOf(blocks), false).write(scratch, name);
        const int series = std::max(3, std::atoi(runs.c_str()));
        for (const int w : widths) {
            const Job job{scratch / (name + ".mlmodelc"), blocks, w, series, baseline, w == widths.front()};
            const std::string label = "blocks:" + std::to_string(blocks) + "/threads:" + std::to_string(w);
            benchmark::RegisterBenchmark(("EncoderThreads/" + label).c_str(), BM_EncoderThreads, job)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(job.runs);
        }
    }
    for (const int w : widths) {
        if (w <= 1)
            continue;
        for (const bool awake : {true, false})
            benchmark::RegisterBenchmark(
                ("Region/" + std::string(awake ? "awake" : "parked") + "/threads:" + std::to_string(w))
                    .c_str(),
                BM_Region, w, awake)
                ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printVerdicts();
    return 0;
}
