// Single operations of a transformer layer (sequence 188, width 1024, 8 heads, ff 4096) run through
// one-operation models, each against a plain copy of the same bytes measured in the same run:
//   Silu, Gelu, Tanh  188 x 4096 values
//   AddBroadcast      188 x 1024 plus a 1024 bias
//   Softmax           8 x 188 x 188 over the last axis
//   LayerNorm         188 x 1024 over the last axis, with gamma and beta
// The op's own time is a prediction of the op's model less one of an identity model on the same
// input (both pay for reading the input and writing the output). Target at one thread: "ratio"
// (op time / copy time) at most "target" (1.5); "met" is 1 when it is. Counters: "op_ms", "copy_ms" (best
// wall times), "cpu_ms" (process cpu time per prediction of the op's model), "model_ms" (best wall time of
// that prediction). Argument: the thread count.
// Rows named Floor_* have no target: each times, in the same frame, the arithmetic an op above cannot
// do without in its present form, so an op's ratio can be read against the least it could reach:
//   Floor_Exp         e^x over the Tanh tensor: tanh's form above 0.625 starts from e^2x
//   Floor_Sigmoid     1 / (1 + e^-x) over it: e^2x, 1 + it and one quotient, tanh's whole exp form
//   Floor_Erf         erf over the Gelu tensor: exact gelu is 0.5 x (1 + erf(x / sqrt 2))
//   Floor_SoftmaxExp  e^x over the Softmax tensor: the exponentials softmax takes of every value
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "tests/support/ModelFolderBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

using namespace platform::coreml;
using testsupport::ModelFolderBuilder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetRatio = 1.5;

struct OpCase {
    const char *name;
    std::vector<int64_t> shape;
    std::function<void(ModelFolderBuilder &, const std::vector<int64_t> &)> build;
    bool floor = false; // a Floor_* row: no target
};

// A one-op model of a unary op with no parameters.
std::function<void(ModelFolderBuilder &, const std::vector<int64_t> &)> unaryOp(const char *op) {
    return [op](ModelFolderBuilder &m, const std::vector<int64_t> &s) {
        m.op(op, {{"x", "x"}}, {"y", "fp32", s});
    };
}

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

fs::path opsScratch() {
    fs::path dir = fs::temp_directory_path() / ("runtime-ops-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

std::shared_ptr<MLMultiArray> filledArray(const std::vector<int64_t> &shape, uint32_t seed) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32);
    float *p = array->dataPointer<float>();
    uint32_t s = seed * 747796405u + 1u;
    for (int64_t i = 0; i < array->count(); ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = static_cast<float>(s >> 8) / 16777216.0f * 6.0f - 3.0f;
    }
    return array;
}

void BM_Op(benchmark::State &state, const OpCase &c) {
    MLModelConfiguration::setSharedThreadCount(static_cast<int>(state.range(0)));
    ModelFolderBuilder m("ios17"), same("ios17");
    m.input("x", "fp32", c.shape);
    c.build(m, c.shape);
    m.output("y");
    same.input("x", "fp32", c.shape);
    same.op("identity", {{"x", "x"}}, {"y", "fp32", c.shape});
    same.output("y");
    const fs::path dir = opsScratch();
    auto model = MLModel::load(m.write(dir, c.name));
    auto identity = MLModel::load(same.write(dir, std::string(c.name) + "Identity"));
    auto x = filledArray(c.shape, 3);
    MLDictionaryFeatureProvider provider({{"x", x}});
    // The copy moves the op's bytes once in and once out, as a memory-bound op at best does.
    std::vector<float> copyTarget(static_cast<std::size_t>(x->count()));
    double modelBest = 1e30, identityBest = 1e30, copyBest = 1e30, cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        auto out = model->prediction(provider);
        const auto t1 = Clock::now();
        cpu += processCpuSeconds() - cpu0;
        benchmark::DoNotOptimize(out);
        auto same = identity->prediction(provider);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(same);
        std::memcpy(copyTarget.data(), x->dataPointer<float>(), copyTarget.size() * sizeof(float));
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        modelBest = std::min(modelBest, std::chrono::duration<double>(t1 - t0).count());
        identityBest = std::min(identityBest, std::chrono::duration<double>(t2 - t1).count());
        copyBest = std::min(copyBest, std::chrono::duration<double>(t3 - t2).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++runs;
    }
    const double opBest = std::max(modelBest - identityBest, 0.0);
    state.counters["op_ms"] = opBest * 1e3;
    state.counters["copy_ms"] = copyBest * 1e3;
    state.counters["cpu_ms"] = cpu / std::max(runs, 1) * 1e3;
    state.counters["model_ms"] = modelBest * 1e3;
    state.counters["ratio"] = opBest / copyBest;
    // The target holds at one thread; wider runs show the split's gain.
    if (state.range(0) == 1 && !c.floor) {
        state.counters["target"] = kTargetRatio;
        state.counters["met"] = opBest / copyBest <= kTargetRatio ? 1 : 0;
    }
    fs::remove_all(dir);
}

const std::vector<OpCase> &opCases() {
    static const std::vector<OpCase> cases = {
        {"Silu", {188, 4096}, unaryOp("silu")},
        {"Gelu",
         {188, 4096},
         [](ModelFolderBuilder &m, const std::vector<int64_t> &s) {
             m.op("gelu", {{"x", "x"}, {"mode", m.stringLiteral("EXACT")}}, {"y", "fp32", s});
         }},
        {"Tanh", {188, 4096}, unaryOp("tanh")},
        {"AddBroadcast",
         {188, 1024},
         [](ModelFolderBuilder &m, const std::vector<int64_t> &s) {
             std::vector<double> bias(1024);
             for (std::size_t i = 0; i < bias.size(); ++i)
                 bias[i] = 0.001 * static_cast<double>(i);
             m.op("add", {{"x", "x"}, {"y", m.constant("bias", "fp32", {1024}, bias)}}, {"y", "fp32", s});
         }},
        {"Softmax",
         {8, 188, 188},
         [](ModelFolderBuilder &m, const std::vector<int64_t> &s) {
             m.op("softmax", {{"x", "x"}, {"axis", m.literal("int32", {}, {-1})}}, {"y", "fp32", s});
         }},
        {"LayerNorm",
         {188, 1024},
         [](ModelFolderBuilder &m, const std::vector<int64_t> &s) {
             std::vector<double> gamma(1024, 1.5), beta(1024, 0.25);
             m.op("layer_norm",
                  {{"x", "x"},
                   {"axes", m.literal("int32", {1}, {-1})},
                   {"gamma", m.constant("gamma", "fp32", {1024}, gamma)},
                   {"beta", m.constant("beta", "fp32", {1024}, beta)},
                   {"epsilon", m.literal("fp32", {}, {1e-5})}},
                  {"y", "fp32", s});
         }},
        {"Floor_Exp", {188, 4096}, unaryOp("exp"), true},
        {"Floor_Sigmoid", {188, 4096}, unaryOp("sigmoid"), true},
        {"Floor_Erf", {188, 4096}, unaryOp("erf"), true},
        {"Floor_SoftmaxExp", {8, 188, 188}, unaryOp("exp"), true},
    };
    return cases;
}

} // namespace

int main(int argc, char **argv) {
    for (const OpCase &c : opCases())
        benchmark::RegisterBenchmark(c.name, BM_Op, c)
            ->Arg(1)
            ->Arg(8)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
