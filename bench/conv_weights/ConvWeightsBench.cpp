// Convolutions loaded with weight preparation on (the default) and off, each in the same run. Only
// convolutions with few output positions per image get a prepared weight (the right operand of
// tiled products); longer ones keep the plain path on both sides, so their ratio shows the rule
// costs them nothing:
//   Conv1dShort     kernel 3, 512 -> 512 channels over 24 positions (prepared)
//   Conv1dWide      kernel 5, 1024 -> 1024 channels over 38 positions (prepared)
//   Conv1d96/188/400, Conv1dLong (1500 positions), kernel 3, 512 -> 512 (plain)
//   Conv2dStride2   3x3 stride 2, 256 -> 256 channels over 376 x 32 (plain)
// Counters: "prepared_ms" and "plain_ms" (best wall times), "prepared_cpu_ms" and "plain_cpu_ms"
// (process cpu time per prediction), "ratio" (prepared wall / plain wall). Argument: the thread count.
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/mil/WeightPrepacking.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/ModelFolderBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace platform::coreml;
using testsupport::ModelFolderBuilder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct ConvCase {
    const char *name;
    std::vector<int64_t> x;      // [1, Cin, spatial...]
    std::vector<int64_t> weight; // [Cout, Cin, kernel...]
    std::vector<int64_t> strides;
    std::vector<int64_t> out;
};

std::vector<double> seeded(std::size_t n, uint32_t seed) {
    std::vector<double> v(n);
    uint32_t s = seed * 747796405u + 1u;
    for (double &d : v) {
        s = s * 1664525u + 1013904223u;
        d = static_cast<double>(s >> 8) / 16777216.0 - 0.5;
    }
    return v;
}

std::shared_ptr<MLModel> loadConv(const ConvCase &c, const fs::path &dir, bool prepared) {
    platform::coreml::mil::setProductWeightPrepacking(prepared);
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", c.x);
    std::size_t count = 1;
    for (int64_t d : c.weight)
        count *= static_cast<std::size_t>(d);
    const auto w = m.constant("w", "fp32", c.weight, seeded(count, 7));
    const std::vector<int64_t> ones(c.strides.size(), 1), pads(2 * c.strides.size(), 1);
    m.op("conv",
         {{"x", "x"},
          {"weight", w},
          {"strides", m.constInts("strides", c.strides)},
          {"pad_type", m.stringLiteral("custom")},
          {"pad", m.constInts("pad", pads)},
          {"dilations", m.constInts("dilations", ones)},
          {"groups", m.literal("int32", {}, {1})}},
         {"y", "fp32", c.out});
    m.output("y");
    auto model = MLModel::load(m.write(dir, std::string(c.name) + (prepared ? "Prepared" : "Plain")));
    platform::coreml::mil::setProductWeightPrepacking(true);
    return model;
}

void BM_Conv(benchmark::State &state, const ConvCase &c) {
    MLModelConfiguration::setSharedThreadCount(static_cast<int>(state.range(0)));
    const fs::path dir = fs::temp_directory_path() / ("conv-weights-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto prepared = loadConv(c, dir, true);
    auto plain = loadConv(c, dir, false);
    std::size_t count = 1;
    for (int64_t d : c.x)
        count *= static_cast<std::size_t>(d);
    auto x = std::make_shared<MLMultiArray>(c.x, MLMultiArrayDataType::Float32);
    const std::vector<double> values = seeded(count, 3);
    std::copy(values.begin(), values.end(), x->dataPointer<float>());
    MLDictionaryFeatureProvider provider({{"x", x}});
    double preparedBest = 1e30, plainBest = 1e30, preparedCpu = 0, plainCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        double cpu0 = test_support::processCpuSeconds();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(prepared->prediction(provider));
        const auto t1 = Clock::now();
        preparedCpu += test_support::processCpuSeconds() - cpu0;
        cpu0 = test_support::processCpuSeconds();
        benchmark::DoNotOptimize(plain->prediction(provider));
        const auto t2 = Clock::now();
        plainCpu += test_support::processCpuSeconds() - cpu0;
        preparedBest = std::min(preparedBest, std::chrono::duration<double>(t1 - t0).count());
        plainBest = std::min(plainBest, std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++runs;
    }
    state.counters["prepared_ms"] = preparedBest * 1e3;
    state.counters["plain_ms"] = plainBest * 1e3;
    state.counters["prepared_cpu_ms"] = preparedCpu / std::max(runs, 1) * 1e3;
    state.counters["plain_cpu_ms"] = plainCpu / std::max(runs, 1) * 1e3;
    state.counters["ratio"] = preparedBest / plainBest;
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char **argv) {
    static const std::vector<ConvCase> cases = {
        {"Conv2dStride2", {1, 256, 376, 32}, {256, 256, 3, 3}, {2, 2}, {1, 256, 188, 16}},
        {"Conv1dLong", {1, 512, 1500}, {512, 512, 3}, {1}, {1, 512, 1500}},
        {"Conv1dShort", {1, 512, 24}, {512, 512, 3}, {1}, {1, 512, 24}},
        {"Conv1d96", {1, 512, 96}, {512, 512, 3}, {1}, {1, 512, 96}},
        {"Conv1d188", {1, 512, 188}, {512, 512, 3}, {1}, {1, 512, 188}},
        {"Conv1d400", {1, 512, 400}, {512, 512, 3}, {1}, {1, 512, 400}},
        {"Conv1dWide", {1, 1024, 40}, {1024, 1024, 5}, {1}, {1, 1024, 38}},
    };
    for (const ConvCase &c : cases)
        benchmark::RegisterBenchmark(c.name, BM_Conv, c)
            ->Arg(1)
            ->Arg(static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
