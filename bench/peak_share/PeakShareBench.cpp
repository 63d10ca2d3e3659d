// The runtime against the processor's own limit: one core's fused multiply-add throughput (and that
// of as many cores as the widest run uses), measured in the same run by a loop of independent FMAs of
// the widest vector width the kernels use, beside a transformer encoder of 2 blocks (188 frames,
// width 1024, feed-forward 4096, 8 heads: 9.75 GFLOP of matrix products per prediction) through the
// Core ML runtime. Each encoder figure is its achieved GFLOP/s and that as a share of the peak at the
// same number of threads.
//
// Target (reported, not asserted): at one thread the best prediction reaches >= 0.90 of one core's
// FMA peak ("share_of_peak"), capped at AVX2 and uncapped. At one thread the same share is also
// given by CPU time ("cpu_share": the chains' and the predictions' own CPU time), steadier than wall
// time on a machine shared with other work. The figure at all threads is reported
// against all those cores' peak, unjudged: it is compared with earlier runs on the same machine.
//
// The program runs itself twice as children: uncapped and with HARKENER_MAX_CPU_ISA=avx2 (the cap
// is read once per process). On a processor without AVX-512 the two are the same path. It prints the
// processor (family, model, name and the vector flags) first: every figure belongs to it.
//
// Where the AVX2 panel kernel is in use, the encoder's three linear shapes also run alone through it
// ("PanelProduct/188xKxN", share of one core's peak by CPU time), so the encoder's share can be
// traced product by product.
//
// Options: --threads=1,8 (widths; default 1 and all cores), --runs=N (predictions per series,
// default 20).
#include "bench/encoder/EncoderModel.h"
#include "bench/encoder/PredictionTiming.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/PanelProduct.h"
#include "platform/dsp/ProductPrimitives.h"
#include "platform/dsp/VectorLevel.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::coreml;
using namespace encoderbench;
namespace fs = std::filesystem;

namespace {

constexpr const char *kChildVariable = "HARKENER_PEAK_SHARE_MODEL";
constexpr double kTarget = 0.90;

EncoderShape transformerShape() {
    EncoderShape s;
    s.blocks = 2;
    return s;
}

// Independent chains of FMAs, more than the FMA units times their latency, so the units never wait.
__attribute__((target("avx512f"))) float fmaChains512(int64_t iterations) {
    __m512 acc[16];
    for (int j = 0; j < 16; ++j)
        acc[j] = _mm512_set1_ps(0.001f * static_cast<float>(j));
    const __m512 a = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-7f);
    for (int64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j)
            acc[j] = _mm512_fmadd_ps(acc[j], a, b);
    }
    __m512 sum = acc[0];
    for (int j = 1; j < 16; ++j)
        sum = _mm512_add_ps(sum, acc[j]);
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, sum);
    float total = 0;
    for (float v : lanes)
        total += v;
    return total;
}

__attribute__((target("avx2,fma"))) float fmaChains256(int64_t iterations) {
    __m256 acc[12];
    for (int j = 0; j < 12; ++j)
        acc[j] = _mm256_set1_ps(0.001f * static_cast<float>(j));
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    for (int64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 12
        for (int j = 0; j < 12; ++j)
            acc[j] = _mm256_fmadd_ps(acc[j], a, b);
    }
    __m256 sum = acc[0];
    for (int j = 1; j < 12; ++j)
        sum = _mm256_add_ps(sum, acc[j]);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, sum);
    float total = 0;
    for (float v : lanes)
        total += v;
    return total;
}

// Floating-point operations of one call of the chains at the kernels' widest width.
double chainFlops(int64_t iterations) {
    const bool wide = platform::dsp::vectorLevel() == platform::dsp::VectorLevel::Avx512;
    return static_cast<double>(iterations) * (wide ? 16 * 16 : 12 * 8) * 2.0;
}

float runChains(int64_t iterations) {
    switch (platform::dsp::vectorLevel()) {
    case platform::dsp::VectorLevel::Avx512:
        return fmaChains512(iterations);
    case platform::dsp::VectorLevel::Avx2:
        return fmaChains256(iterations);
    default:
        return 0.0f;
    }
}

std::string widthName() {
    switch (platform::dsp::vectorLevel()) {
    case platform::dsp::VectorLevel::Avx512:
        return "avx512";
    case platform::dsp::VectorLevel::Avx2:
        return "avx2";
    default:
        return "generic";
    }
}

std::map<int, double> peakGflops; // by thread count, measured in this process
// One core's peak over the CPU time the chains took rather than the wall time: on a machine shared
// with other work the time a thread spends descheduled drops out (it cannot help with frequency or a
// busy sibling hyperthread). The encoder at one thread is measured the same way beside it.
double peakCpuGflops = 0;

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_FmaPeak(benchmark::State &state, int threads) {
    constexpr int64_t kIterations = 20'000'000;
    double best = 0;
    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        std::vector<float> sinks(static_cast<std::size_t>(threads));
        std::vector<double> cpu(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load())
                    ;
                const double start = threadCpuSeconds();
                sinks[static_cast<std::size_t>(t)] = runChains(kIterations);
                cpu[static_cast<std::size_t>(t)] = threadCpuSeconds() - start;
            });
        while (ready.load() < threads)
            ;
        const auto start = Clock::now();
        go.store(true);
        for (auto &w : workers)
            w.join();
        const double wall = seconds(Clock::now() - start);
        state.SetIterationTime(wall);
        benchmark::DoNotOptimize(sinks.data());
        best = std::max(best, chainFlops(kIterations) * threads / wall / 1e9);
        if (threads == 1)
            peakCpuGflops = std::max(peakCpuGflops, chainFlops(kIterations) / cpu[0] / 1e9);
    }
    peakGflops[threads] = best;
    state.counters["gflops"] = best;
    state.SetLabel(widthName());
}

struct Figure {
    std::string label;
    double best = 0, median = 0;
    double cpuBest = 0; // by CPU time, at one thread only
};
std::vector<Figure> figures;

void BM_Encoder(benchmark::State &state, fs::path folder, int threads) {
    MLModelConfiguration::setSharedThreadCount(threads);
    const EncoderShape shape = transformerShape();
    auto model = MLModel::load(folder);
    const MLDictionaryFeatureProvider features = randomTransformerFeatures(shape);
    const auto predict = [&] { benchmark::DoNotOptimize(model->prediction(features)); };
    for (int i = 0; i < 3; ++i)
        predict();
    Series series;
    for (auto _ : state)
        state.SetIterationTime(timedInto(series, predict));
    const double flops = transformerFlops(shape);
    const double peak = peakGflops.count(threads) ? peakGflops[threads] : 0.0;
    const double bestGflops = flops / series.best() / 1e9, medianGflops = flops / series.median() / 1e9;
    state.counters["ms"] = series.median() * 1e3;
    state.counters["gflops"] = bestGflops;
    state.counters["share_of_peak"] = peak > 0 ? bestGflops / peak : 0.0;
    state.counters["median_share"] = peak > 0 ? medianGflops / peak : 0.0;
    double cpuShare = 0;
    if (threads == 1 && peakCpuGflops > 0) {
        const double cpuBest = *std::min_element(series.cpuSeconds.begin(), series.cpuSeconds.end());
        cpuShare = flops / cpuBest / 1e9 / peakCpuGflops;
        state.counters["cpu_share"] = cpuShare;
    }
    state.SetLabel(widthName());
    figures.push_back({widthName() + "/threads:" + std::to_string(threads), bestGflops / peak,
                       medianGflops / peak, cpuShare});
}

// One linear layer of the encoder alone through the AVX2 panel kernel (the capped path), against
// one core's peak by CPU time: where the encoder's share goes, product by product. Several copies
// of the weight are taken in turn, so each streams from memory as the encoder's own weights do.
void BM_PanelProduct(benchmark::State &state, int64_t k, int64_t n) {
    constexpr int64_t m = 188;
    constexpr int kCopies = 6;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> a(static_cast<std::size_t>(m * k)), w(static_cast<std::size_t>(k * n)),
        bias(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(m * n));
    for (std::vector<float> *v : {&a, &w, &bias})
        for (float &x : *v)
            x = value(rng);
    const int64_t paddedK = (k + platform::dsp::kPackedRowBlock - 1) / platform::dsp::kPackedRowBlock *
                            platform::dsp::kPackedRowBlock;
    const int64_t paddedN =
        (n + platform::dsp::kPackedPanel - 1) / platform::dsp::kPackedPanel * platform::dsp::kPackedPanel;
    // Aligned as the model's packed weights are.
    std::vector<platform::dsp::AlignedVector<float>> packed(
        kCopies, platform::dsp::AlignedVector<float>(static_cast<std::size_t>(paddedK * paddedN)));
    for (auto &copy : packed)
        platform::dsp::packPanels(w.data(), k, n, true, k, copy.data());
    double best = 1e30;
    int turn = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        const auto wallStart = Clock::now();
        platform::dsp::runPanelProduct(false, m, k, n, a.data(), k,
                                       packed[static_cast<std::size_t>(turn++ % kCopies)].data(), bias.data(),
                                       out.data(), n);
        best = std::min(best, threadCpuSeconds() - start);
        state.SetIterationTime(seconds(Clock::now() - wallStart));
    }
    benchmark::DoNotOptimize(out.data());
    const double gflops = 2.0 * m * k * n / best / 1e9;
    state.counters["gflops"] = gflops;
    if (peakCpuGflops > 0)
        state.counters["cpu_share"] = gflops / peakCpuGflops;
    state.SetLabel(widthName());
}

void printVerdicts() {
    std::printf("\nShare of the FMA peak (best prediction; median in brackets; at one thread also by "
                "CPU time):\n");
    for (const Figure &f : figures) {
        const bool judged = f.label.ends_with("/threads:1");
        std::printf("  %-20s %.3f (%.3f)", f.label.c_str(), f.best, f.median);
        if (judged)
            std::printf("  by CPU time %.3f  target >= 0.90: %s", f.cpuBest,
                        f.best >= kTarget ? "met" : "MISSED");
        std::printf("\n");
    }
}

// Family, model, name and the vector flags of the first processor.
void printProcessor() {
    std::ifstream info("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(info, line) && !line.empty();) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    }
    std::istringstream flags(fields["flags"]);
    std::string vector;
    for (std::string flag; flags >> flag;)
        if (flag.starts_with("avx") || flag == "fma" || flag == "f16c" || flag.starts_with("amx"))
            vector += (vector.empty() ? "" : " ") + flag;
    std::printf("processor: %s (family %s, model %s, stepping %s); %u threads\nvector flags: %s\n",
                fields["model name"].c_str(), fields["cpu family"].c_str(), fields["model"].c_str(),
                fields["stepping"].c_str(), std::thread::hardware_concurrency(), vector.c_str());
    std::fflush(stdout);
}

// Runs this program again with the model's folder and the cap in its environment.
int runChild(char **argv, const fs::path &folder, const char *cap) {
    std::printf("\n== %s ==\n", cap ? "HARKENER_MAX_CPU_ISA=avx2" : "uncapped");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildVariable, folder.c_str(), 1);
        if (cap)
            ::setenv("HARKENER_MAX_CPU_ISA", cap, 1);
        else
            ::unsetenv("HARKENER_MAX_CPU_ISA");
        ::execv("/proc/self/exe", argv);
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string threadList, runs = "20";
    std::vector<char *> kept{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--threads="))
            threadList = arg.substr(10);
        else if (arg.starts_with("--runs="))
            runs = arg.substr(7);
        else
            kept.push_back(argv[i]);
    }
    const char *model = std::getenv(kChildVariable);
    if (!model) {
        printProcessor();
        const fs::path scratch =
            fs::temp_directory_path() / ("peak-share-bench-" + std::to_string(::getpid()));
        EncoderWriter(scratch / "Transformer2Blocks.mlmodelc", transformerShape(), false)
            .writeTransformer(scratch, "Transformer2Blocks");
        const int uncapped = runChild(argv, scratch / "Transformer2Blocks.mlmodelc", nullptr);
        const int capped = runChild(argv, scratch / "Transformer2Blocks.mlmodelc", "avx2");
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return uncapped != 0 ? uncapped : capped;
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> widths = widthList(threadList);
    if (widths.empty())
        widths = all > 1 ? std::vector<int>{1, all} : std::vector<int>{1};
    const int series = std::max(3, std::atoi(runs.c_str()));
    for (const int w : widths)
        benchmark::RegisterBenchmark(("FmaPeak/threads:" + std::to_string(w)).c_str(), BM_FmaPeak, w)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    // The encoder's three linear shapes through the panel kernel, where it is the path in use.
    if (platform::dsp::vectorLevel() == platform::dsp::VectorLevel::Avx2)
        for (const auto &[k, n] : {std::pair<int64_t, int64_t>{1024, 1024}, {1024, 4096}, {4096, 1024}})
            benchmark::RegisterBenchmark(
                ("PanelProduct/188x" + std::to_string(k) + "x" + std::to_string(n)).c_str(), BM_PanelProduct,
                k, n)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(series);
    for (const int w : widths)
        benchmark::RegisterBenchmark(("Transformer2Blocks/threads:" + std::to_string(w)).c_str(), BM_Encoder,
                                     fs::path(model), w)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(series);
    int childArgc = static_cast<int>(kept.size());
    kept.push_back(nullptr);
    benchmark::Initialize(&childArgc, kept.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printVerdicts();
    return 0;
}
