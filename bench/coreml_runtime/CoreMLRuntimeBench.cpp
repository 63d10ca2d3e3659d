// The Core ML runtime against oneDNN called directly on the same data, in the same run:
//   Linear      one linear [188, 1024] x [1024, 4096]            target ratio <= 1.15
//   LstmStep    a 2-layer LSTM step, hidden 640                  target ratio <= 1.3
//   SmallProducts/N  N threads at once each running 16x640x640 products (6.5 M multiply-adds) through
//               the runtime's gemm against dnnl_sgemm at OpenMP's default width (the former path)
//   LoadLarge   load of a model with ~500 MB of fp16 weights      target < 2 s, RSS <= 1.1 x fp32 size
// Each benchmark reports "ratio" = runtime time / direct time over all iterations, and "ratio_best" =
// fastest runtime iteration / fastest direct iteration, which holds up better on a busy machine.
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/Gemm.h"
#include "tests/support/ModelFolderBuilder.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace platform::coreml;
using testsupport::ModelFolderBuilder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<float> values(std::size_t n, uint32_t seed, float scale = 0.05f) {
    std::vector<float> v(n);
    uint32_t s = seed * 747796405u + 1u;
    for (auto &x : v) {
        s = s * 1664525u + 1013904223u;
        x = (static_cast<float>(s >> 8) / 16777216.0f * 2.0f - 1.0f) * scale;
    }
    return v;
}

// Not cached in a static: the cleanup below runs at exit, after function statics may be gone.
fs::path scratch() {
    fs::path dir = fs::temp_directory_path() / ("coreml-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(scratch(), ec);
    }
} cleanup;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::shared_ptr<MLMultiArray> array(const std::vector<int64_t> &shape, const std::vector<float> &v) {
    auto a = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32);
    if (!v.empty())
        a->assign(v.data(), static_cast<int64_t>(v.size()));
    return a;
}

void BM_Linear(benchmark::State &state) {
    constexpr int64_t M = 188, K = 1024, N = 4096;
    const auto x = values(M * K, 1, 1.0f), w = values(N * K, 2);
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {M, K});
    b.op("linear",
         {{"x", "x"}, {"weight", b.constant("w", "fp32", {N, K}, std::vector<double>(w.begin(), w.end()))}},
         {"y", "fp32", {M, N}});
    b.output("y");
    auto model = MLModel::load(b.write(scratch(), "Linear"));
    MLDictionaryFeatureProvider input({{"x", array({M, K}, x)}});
    MLPredictionOptions options;
    options.outputBackings["y"] = array({M, N}, {});
    std::vector<float> direct(static_cast<std::size_t>(M * N));
    double runtimeTime = 0, directTime = 0, runtimeBest = 1e9, directBest = 1e9;
    // Each side in a series of its own: after a call, OpenMP's workers spin for milliseconds, so a
    // prediction right after a direct call would share the processors with them.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        model->prediction(input, options);
        const auto t1 = Clock::now();
        runtimeTime += seconds(t1 - t0);
        runtimeBest = std::min(runtimeBest, seconds(t1 - t0));
        state.SetIterationTime(seconds(t1 - t0));
    }
    omp_set_num_threads(platform::dsp::ComputeThreads::wanted(M * N * K)); // the width the runtime asks for
    for (int64_t i = 0; i < state.iterations(); ++i) {
        const auto t0 = Clock::now();
        dnnl_sgemm('N', 'T', M, N, K, 1.0f, x.data(), K, w.data(), K, 0.0f, direct.data(), N);
        const auto t1 = Clock::now();
        directTime += seconds(t1 - t0);
        directBest = std::min(directBest, seconds(t1 - t0));
    }
    state.counters["direct_ms"] = directTime / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio"] = runtimeTime / directTime;
    state.counters["ratio_best"] = runtimeBest / directBest;
}

// One LSTM layer step written directly: gates = x Wih^T + h Whh^T + b (ifoz), then the cell.
void directLstmStep(const float *x, int64_t I, int64_t H, const std::vector<float> &wih,
                    const std::vector<float> &whh, const std::vector<float> &bias, std::vector<float> &h,
                    std::vector<float> &c, std::vector<float> &gates) {
    std::memcpy(gates.data(), bias.data(), static_cast<std::size_t>(4 * H) * 4);
    omp_set_num_threads(1); // small products: the runtime keeps them on the calling thread too
    dnnl_sgemm('N', 'T', 1, 4 * H, I, 1.0f, x, I, wih.data(), I, 1.0f, gates.data(), 4 * H);
    dnnl_sgemm('N', 'T', 1, 4 * H, H, 1.0f, h.data(), H, whh.data(), H, 1.0f, gates.data(), 4 * H);
    for (int64_t j = 0; j < H; ++j) {
        const float i = 1 / (1 + std::exp(-gates[j])), f = 1 / (1 + std::exp(-gates[H + j]));
        const float o = 1 / (1 + std::exp(-gates[2 * H + j])), z = std::tanh(gates[3 * H + j]);
        c[j] = f * c[j] + i * z;
        h[j] = o * std::tanh(c[j]);
    }
}

void BM_LstmStep(benchmark::State &state) {
    constexpr int64_t H = 640, I = 640;
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {1, 1, I});
    std::vector<std::vector<float>> wih, whh, bias;
    std::string in = "x";
    for (int layer = 0; layer < 2; ++layer) {
        const std::string l = std::to_string(layer);
        wih.push_back(values(4 * H * I, 10 + layer));
        whh.push_back(values(4 * H * H, 20 + layer));
        bias.push_back(values(4 * H, 30 + layer));
        b.input("h" + l, "fp32", {1, H}).input("c" + l, "fp32", {1, H});
        b.op("lstm",
             {{"x", in},
              {"initial_h", "h" + l},
              {"initial_c", "c" + l},
              {"weight_ih", b.constant("wih" + l, "fp32", {4 * H, I},
                                       std::vector<double>(wih[layer].begin(), wih[layer].end()))},
              {"weight_hh", b.constant("whh" + l, "fp32", {4 * H, H},
                                       std::vector<double>(whh[layer].begin(), whh[layer].end()))},
              {"bias", b.constant("b" + l, "fp32", {4 * H},
                                  std::vector<double>(bias[layer].begin(), bias[layer].end()))},
              {"output_sequence", b.constBool("seq" + l, true)},
              {"direction", b.constString("dir" + l, "forward")}},
             {{"out" + l, "fp32", {1, 1, H}}, {"hn" + l, "fp32", {1, H}}, {"cn" + l, "fp32", {1, H}}});
        in = "out" + l;
        b.output("hn" + l).output("cn" + l);
    }
    auto model = MLModel::load(b.write(scratch(), "Lstm"));
    const auto x = values(I, 3, 1.0f);
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays{{"x", array({1, 1, I}, x)}};
    for (int layer = 0; layer < 2; ++layer) {
        arrays["h" + std::to_string(layer)] = array({1, H}, values(H, 40 + layer));
        arrays["c" + std::to_string(layer)] = array({1, H}, values(H, 50 + layer));
    }
    MLDictionaryFeatureProvider input(arrays);
    std::vector<float> gates(static_cast<std::size_t>(4 * H));
    double runtimeTime = 0, directTime = 0, runtimeBest = 1e9, directBest = 1e9;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(model->prediction(input));
        const auto t1 = Clock::now();
        std::vector<float> h0 = values(H, 40), c0 = values(H, 50), h1 = values(H, 41), c1 = values(H, 51);
        const auto t1b = Clock::now();
        directLstmStep(x.data(), I, H, wih[0], whh[0], bias[0], h0, c0, gates);
        directLstmStep(h0.data(), H, H, wih[1], whh[1], bias[1], h1, c1, gates);
        const auto t2 = Clock::now();
        runtimeTime += seconds(t1 - t0);
        directTime += seconds(t2 - t1b);
        runtimeBest = std::min(runtimeBest, seconds(t1 - t0));
        directBest = std::min(directBest, seconds(t2 - t1b));
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["direct_ms"] = directTime / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio"] = runtimeTime / directTime;
    state.counters["ratio_best"] = runtimeBest / directBest;
}

long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 20, '\n');
    }
    return kb * 1024;
}

// A chain of 40 [2560, 2560] fp16 linear layers: 524 MB of weights, written straight to disk.
fs::path writeLargeModel(int64_t &parameterCount) {
    constexpr int64_t D = 2560, layers = 40;
    const fs::path folder = scratch() / "Large.mlmodelc";
    ModelFolderBuilder b("ios17");
    b.input("x", "fp16", {1, D});
    std::ofstream weights;
    fs::create_directories(folder / "weights");
    weights.open(folder / "weights" / "weight.bin", std::ios::binary);
    std::vector<uint8_t> header(64, 0);
    const uint32_t count = layers, version = 2;
    std::memcpy(header.data(), &count, 4);
    std::memcpy(header.data() + 4, &version, 4);
    weights.write(reinterpret_cast<const char *>(header.data()), 64);
    std::vector<uint16_t> data(static_cast<std::size_t>(D * D));
    uint64_t offset = 64;
    std::string in = "x";
    for (int64_t l = 0; l < layers; ++l) {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = floatToHalf(((i * 2654435761u + l) % 2001 - 1000) * 1e-5f);
        uint8_t record[64] = {};
        const uint32_t sentinel = 0xDEADBEEFu, fp16 = 1;
        const uint64_t bytes = data.size() * 2, dataOffset = offset + 64;
        std::memcpy(record, &sentinel, 4);
        std::memcpy(record + 4, &fp16, 4);
        std::memcpy(record + 8, &bytes, 8);
        std::memcpy(record + 16, &dataOffset, 8);
        weights.write(reinterpret_cast<const char *>(record), 64);
        weights.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(bytes));
        const std::string name = "w" + std::to_string(l), out = "h" + std::to_string(l);
        b.line(b.type("fp16", {D, D}) + " " + name + " = const()[name = " + b.stringLiteral(name) +
               ", val = " + b.blobFileLiteral("fp16", {D, D}, offset) + "];");
        b.op("linear", {{"x", in}, {"weight", name}}, {out, "fp16", {1, D}});
        in = out;
        offset = dataOffset + bytes; // D * D * 2 is a multiple of 64
    }
    b.output(in);
    weights.close();
    const fs::path written = b.write(scratch(), "LargeProgram");
    fs::copy_file(written / "model.mil", folder / "model.mil");
    fs::copy_file(written / "metadata.json", folder / "metadata.json");
    fs::copy_file(written / "coremldata.bin", folder / "coremldata.bin");
    parameterCount = D * D * layers;
    return folder;
}

void BM_SmallProducts(benchmark::State &state) {
    constexpr int64_t M = 16, N = 640, K = 640;
    constexpr int repeats = 20;
    const int callers = static_cast<int>(state.range(0));
    const auto a = values(M * K, 5, 1.0f), b = values(N * K, 6);
    const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    auto phase = [&](bool runtime) {
        const auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < callers; ++t) {
            pool.emplace_back([&] {
                std::vector<float> c(static_cast<std::size_t>(M * N));
                for (int r = 0; r < repeats; ++r) {
                    if (runtime) {
                        platform::dsp::gemm(false, true, M, N, K, 1.0f, a.data(), K, b.data(), K, 0.0f,
                                            c.data(), N);
                    } else {
                        omp_set_num_threads(machine);
                        dnnl_sgemm('N', 'T', M, N, K, 1.0f, a.data(), K, b.data(), K, 0.0f, c.data(), N);
                    }
                }
                benchmark::DoNotOptimize(c.data());
            });
        }
        for (auto &th : pool)
            th.join();
        return seconds(Clock::now() - t0);
    };
    double runtimeTime = 0, formerTime = 0;
    for (auto _ : state) {
        const double r = phase(true);
        formerTime += phase(false);
        runtimeTime += r;
        state.SetIterationTime(r);
    }
    const double products = static_cast<double>(state.iterations()) * repeats;
    state.counters["runtime_ms_per_product"] = runtimeTime / products * 1e3;
    state.counters["former_ms_per_product"] = formerTime / products * 1e3;
    state.counters["ratio"] = runtimeTime / formerTime;
}

void BM_LoadLarge(benchmark::State &state) {
    int64_t parameters = 0;
    const fs::path folder = writeLargeModel(parameters);
    double loadSeconds = 0, rssRatio = 0;
    for (auto _ : state) {
        const long before = residentBytes();
        const auto t0 = Clock::now();
        auto model = MLModel::load(folder);
        const auto t1 = Clock::now();
        const long after = residentBytes();
        loadSeconds = seconds(t1 - t0);
        rssRatio = static_cast<double>(after - before) / (static_cast<double>(parameters) * 4.0);
        state.SetIterationTime(loadSeconds);
        auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 2560}, MLMultiArrayDataType::Float16);
        benchmark::DoNotOptimize(model->prediction(MLDictionaryFeatureProvider({{"x", x}})));
    }
    state.counters["load_s"] = loadSeconds;
    state.counters["weights_fp16_MB"] = static_cast<double>(parameters) * 2.0 / 1e6;
    state.counters["rss_over_fp32"] = rssRatio;
}

} // namespace

BENCHMARK(BM_Linear)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LstmStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SmallProducts)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_LoadLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
