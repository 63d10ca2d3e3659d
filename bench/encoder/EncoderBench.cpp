// A synthetic speech encoder of the real size through the Core ML runtime, against the bare matrix
// products of the same model through oneDNN's sgemm, in the same run:
//   8x convolutional subsampling of 128 mel bins, 24 conformer blocks of width 1024 (feed-forward
//   4096, 8-head self-attention, depthwise convolution of kernel 9, layer norms), 15 s window
//   (1501 mel frames -> 188 encoder frames), with fp16 weights and with int8 weights
//   (constexpr_affine_dequantize, per output row).
// Relative positions are approximated by a learned additive bias [1, 8, 188, 188] per block.
//
// Targets (reported, not asserted): model time <= 1.3 x bare products ("ratio"); real-time factor
// >= 20 with all threads ("rtf"); peak memory <= 1.2 x fp32 weights ("peak_over_fp32"); a prediction
// after 200 ms idle <= 1.15 x one straight after another ("after_idle_ratio"); parallel efficiency
// (one-thread time / (width x time at that width)) >= 0.6 at all cores, printed at the end beside
// the bare products' own.
//
// The parent process writes both models once into a temporary folder and re-executes itself once
// per model and width, so that each peak-memory figure is of one model alone. A child sets the
// runtime's width with MLModelConfiguration::setSharedThreadCount and runs the bare products at the
// same OpenMP width; "cpu_per_wall" and "bare_cpu_per_wall" show how many threads really worked.
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "tests/support/ModelFolderBuilder.h"

#include <benchmark/benchmark.h>
#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <omp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::coreml;
using testsupport::ModelFolderBuilder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kMelFrames = 1501, kMelBins = 128, kFrames = 188, kWidth = 1024, kHidden = 4096;
constexpr int64_t kHeads = 8, kHeadWidth = kWidth / kHeads, kBlocks = 24, kKernel = 9, kSubChannels = 256;
constexpr double kWindowSeconds = 15.0;
constexpr const char *kChildFlag = "--encoder-child=";

uint32_t nextRandom(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

// Uniform in [-scale, scale).
float randomValue(uint32_t &s, float scale) {
    return (static_cast<float>(nextRandom(s) >> 8) / 16777216.0f * 2.0f - 1.0f) * scale;
}

// Streams blob records straight to weights/weight.bin so the model is never held in memory whole.
class WeightFile {
public:
    explicit WeightFile(const fs::path &path) : out_(path, std::ios::binary | std::ios::trunc) {
        const std::vector<char> header(64, 0);
        out_.write(header.data(), 64);
    }
    uint64_t put(uint32_t dtypeCode, const void *data, uint64_t bytes) {
        const uint64_t offset = offset_, dataOffset = offset + 64;
        uint8_t record[64] = {};
        const uint32_t sentinel = 0xDEADBEEFu;
        std::memcpy(record, &sentinel, 4);
        std::memcpy(record + 4, &dtypeCode, 4);
        std::memcpy(record + 8, &bytes, 8);
        std::memcpy(record + 16, &dataOffset, 8);
        out_.write(reinterpret_cast<const char *>(record), 64);
        out_.write(static_cast<const char *>(data), static_cast<std::streamsize>(bytes));
        const uint64_t padding = (64 - bytes % 64) % 64;
        const std::vector<char> zeros(padding, 0);
        out_.write(zeros.data(), static_cast<std::streamsize>(padding));
        offset_ = dataOffset + bytes + padding;
        ++count_;
        return offset;
    }
    void close() {
        const uint32_t version = 2;
        out_.seekp(0);
        out_.write(reinterpret_cast<const char *>(&count_), 4);
        out_.write(reinterpret_cast<const char *>(&version), 4);
        out_.close();
        if (!out_)
            throw std::runtime_error("cannot write the encoder weights");
    }

private:
    std::ofstream out_;
    uint64_t offset_ = 64;
    uint32_t count_ = 0;
};

// Writes the encoder program and its weights; counts the parameters it writes.
class EncoderWriter {
public:
    EncoderWriter(const fs::path &folder, bool int8) : int8_(int8), b_("ios17"), weights_(prepare(folder)) {}

    int64_t parameters() const { return parameters_; }

    void write(const fs::path &parent, const std::string &name) {
        b_.input("mel", "fp16", {1, 1, kMelFrames, kMelBins});
        std::string x = subsampling();
        for (int64_t l = 0; l < kBlocks; ++l)
            x = block(x, "b" + std::to_string(l) + "_");
        x = layerNorm(x, "final_", {1, kFrames, kWidth});
        b_.output(x);
        weights_.close();
        b_.write(parent, name); // the builder holds no blob of its own, so weight.bin stays ours
    }

private:
    static fs::path prepare(const fs::path &folder) {
        fs::create_directories(folder / "weights");
        return folder / "weights" / "weight.bin";
    }

    using Dims = std::vector<int64_t>;

    static int64_t count(const Dims &d) {
        int64_t n = 1;
        for (int64_t v : d)
            n *= v;
        return n;
    }

    void declare(const std::string &name, const std::string &dtype, const Dims &dims, uint64_t offset) {
        b_.line(b_.type(dtype, dims) + " " + name + " = const()[name = " + b_.stringLiteral(name) +
                ", val = " + b_.blobFileLiteral(dtype, dims, offset) + "];");
    }

    // fp16 values uniform in [-scale, scale) (or all `fill` when scale is 0).
    std::string half(const std::string &name, const Dims &dims, float scale, float fill = 0.0f) {
        std::vector<uint16_t> data(static_cast<std::size_t>(count(dims)));
        for (auto &v : data)
            v = floatToHalf(scale > 0 ? randomValue(seed_, scale) : fill);
        declare(name, "fp16", dims, weights_.put(1, data.data(), data.size() * 2));
        parameters_ += count(dims);
        return name;
    }

    // A [rows, cols] matrix: fp16, or int8 with one fp16 scale and int8 zero point per row.
    std::string matrix(const std::string &name, int64_t rows, int64_t cols) {
        const float scale = 1.0f / std::sqrt(static_cast<float>(cols));
        if (!int8_)
            return half(name, {rows, cols}, scale);
        std::vector<int8_t> q(static_cast<std::size_t>(rows * cols));
        for (auto &v : q)
            v = static_cast<int8_t>(static_cast<int>(nextRandom(seed_) >> 24) - 128);
        const uint64_t qOffset = weights_.put(4, q.data(), q.size());
        std::vector<uint16_t> scales(static_cast<std::size_t>(rows), floatToHalf(scale / 128.0f));
        const uint64_t sOffset = weights_.put(1, scales.data(), scales.size() * 2);
        const std::vector<int8_t> zeros(static_cast<std::size_t>(rows), 0);
        const uint64_t zOffset = weights_.put(4, zeros.data(), zeros.size());
        b_.line(b_.type("fp16", {rows, cols}) + " " + name + " = constexpr_affine_dequantize()[axis = " +
                b_.literal("int32", {}, {0}) + ", name = " + b_.stringLiteral(name) +
                ", quantized_data = " + b_.blobFileLiteral("int8", {rows, cols}, qOffset) +
                ", scale = " + b_.blobFileLiteral("fp16", {rows}, sOffset) +
                ", zero_point = " + b_.blobFileLiteral("int8", {rows}, zOffset) + "];");
        parameters_ += rows * cols;
        return name;
    }

    std::string ints(const std::string &name, const std::vector<int64_t> &v) { return b_.constInts(name, v); }

    std::string linear(const std::string &x, const std::string &p, int64_t in, int64_t out,
                       const Dims &shape) {
        Dims outShape = shape;
        outShape.back() = out;
        b_.op("linear",
              {{"x", x}, {"weight", matrix(p + "w", out, in)}, {"bias", half(p + "bias", {out}, 0.02f)}},
              {p + "y", "fp16", outShape});
        return p + "y";
    }

    std::string unary(const std::string &op, const std::string &x, const std::string &out,
                      const Dims &shape) {
        b_.op(op, {{"x", x}}, {out, "fp16", shape});
        return out;
    }

    std::string binary(const std::string &op, const std::string &x, const std::string &y,
                       const std::string &out, const Dims &shape) {
        b_.op(op, {{"x", x}, {"y", y}}, {out, "fp16", shape});
        return out;
    }

    std::string layerNorm(const std::string &x, const std::string &p, const Dims &shape) {
        const int64_t c = shape.back();
        b_.op("layer_norm",
              {{"x", x},
               {"axes", ints(p + "ln_axes", {-1})},
               {"gamma", half(p + "ln_gamma", {c}, 0.0f, 1.0f)},
               {"beta", half(p + "ln_beta", {c}, 0.02f)},
               {"epsilon", b_.constFloat(p + "ln_eps", "fp16", 1e-5)}},
              {p + "ln", "fp16", shape});
        return p + "ln";
    }

    std::string conv(const std::string &x, const std::string &p, const Dims &weight, int64_t groups,
                     const std::vector<int64_t> &strides, const std::vector<int64_t> &pad, const Dims &out) {
        const int64_t fanIn = count(weight) / weight[0];
        b_.op("conv",
              {{"x", x},
               {"weight", half(p + "w", weight, 1.0f / std::sqrt(static_cast<float>(fanIn)))},
               {"bias", half(p + "bias", {weight[0]}, 0.02f)},
               {"strides", ints(p + "strides", strides)},
               {"pad_type", b_.constString(p + "pad_type", "custom")},
               {"pad", ints(p + "pad", pad)},
               {"dilations", ints(p + "dilations", std::vector<int64_t>(strides.size(), 1))},
               {"groups", b_.constInt(p + "groups", groups)}},
              {p + "y", "fp16", out});
        return p + "y";
    }

    // [1, 1, 1501, 128] -> [1, 188, 1024]: a 3x3 stride-2 conv, then two depthwise-separable stride-2
    // stages, then a projection of channels x bins.
    std::string subsampling() {
        const int64_t C = kSubChannels;
        std::string x = conv("mel", "sub0_", {C, 1, 3, 3}, 1, {2, 2}, {1, 1, 1, 1}, {1, C, 751, 64});
        x = unary("relu", x, "sub0_relu", {1, C, 751, 64});
        const Dims sizes[] = {{1, C, 376, 32}, {1, C, 188, 16}};
        for (int i = 1; i <= 2; ++i) {
            const std::string p = "sub" + std::to_string(i) + "_";
            const Dims &s = sizes[i - 1];
            x = conv(x, p + "dw_", {C, 1, 3, 3}, C, {2, 2}, {1, 1, 1, 1}, s);
            x = conv(x, p + "pw_", {C, C, 1, 1}, 1, {1, 1}, {0, 0, 0, 0}, s);
            x = unary("relu", x, p + "relu", s);
        }
        b_.op("transpose", {{"x", x}, {"perm", ints("sub_perm", {0, 2, 1, 3})}},
              {"sub_t", "fp16", {1, kFrames, C, 16}});
        b_.op("reshape", {{"x", "sub_t"}, {"shape", ints("sub_shape", {1, kFrames, C * 16})}},
              {"sub_flat", "fp16", {1, kFrames, C * 16}});
        return linear("sub_flat", "sub_out_", C * 16, kWidth, {1, kFrames, C * 16});
    }

    std::string feedForward(const std::string &x, const std::string &p) {
        const Dims s{1, kFrames, kWidth};
        std::string h = layerNorm(x, p, s);
        h = linear(h, p + "up_", kWidth, kHidden, s);
        h = unary("silu", h, p + "silu", {1, kFrames, kHidden});
        h = linear(h, p + "down_", kHidden, kWidth, {1, kFrames, kHidden});
        h = binary("mul", h, b_.constFloat(p + "half", "fp16", 0.5), p + "scaled", s);
        return binary("add", x, h, p + "res", s);
    }

    std::string heads(const std::string &x, const std::string &p) {
        b_.op("reshape", {{"x", x}, {"shape", ints(p + "split_shape", {1, kFrames, kHeads, kHeadWidth})}},
              {p + "split", "fp16", {1, kFrames, kHeads, kHeadWidth}});
        b_.op("transpose", {{"x", p + "split"}, {"perm", ints(p + "perm", {0, 2, 1, 3})}},
              {p + "heads", "fp16", {1, kHeads, kFrames, kHeadWidth}});
        return p + "heads";
    }

    std::string attention(const std::string &x, const std::string &p) {
        const Dims s{1, kFrames, kWidth}, scores{1, kHeads, kFrames, kFrames};
        const std::string h = layerNorm(x, p, s);
        const std::string q = heads(linear(h, p + "q_", kWidth, kWidth, s), p + "q_");
        const std::string k = heads(linear(h, p + "k_", kWidth, kWidth, s), p + "k_");
        const std::string v = heads(linear(h, p + "v_", kWidth, kWidth, s), p + "v_");
        b_.op("matmul",
              {{"x", q},
               {"y", k},
               {"transpose_x", b_.constBool(p + "tx", false)},
               {"transpose_y", b_.constBool(p + "ty", true)}},
              {p + "scores", "fp16", scores});
        std::string a = binary("mul", p + "scores",
                               b_.constFloat(p + "scale", "fp16", 1.0 / std::sqrt(double(kHeadWidth))),
                               p + "scaled", scores);
        a = binary("add", a, half(p + "pos_bias", scores, 0.1f), p + "biased", scores);
        b_.op("softmax", {{"x", a}, {"axis", b_.constInt(p + "sm_axis", -1)}}, {p + "probs", "fp16", scores});
        b_.op("matmul",
              {{"x", p + "probs"},
               {"y", v},
               {"transpose_x", b_.constBool(p + "tx2", false)},
               {"transpose_y", b_.constBool(p + "ty2", false)}},
              {p + "context", "fp16", {1, kHeads, kFrames, kHeadWidth}});
        b_.op("transpose", {{"x", p + "context"}, {"perm", ints(p + "merge_perm", {0, 2, 1, 3})}},
              {p + "merged", "fp16", {1, kFrames, kHeads, kHeadWidth}});
        b_.op("reshape", {{"x", p + "merged"}, {"shape", ints(p + "merge_shape", {1, kFrames, kWidth})}},
              {p + "flat", "fp16", s});
        const std::string o = linear(p + "flat", p + "o_", kWidth, kWidth, s);
        return binary("add", x, o, p + "res", s);
    }

    std::string convolution(const std::string &x, const std::string &p) {
        const Dims s{1, kFrames, kWidth}, channelsFirst{1, kWidth, kFrames};
        std::string h = layerNorm(x, p, s);
        h = linear(h, p + "pw1_", kWidth, 2 * kWidth, s);
        b_.op(
            "split",
            {{"x", h}, {"axis", b_.constInt(p + "glu_axis", -1)}, {"num_splits", b_.constInt(p + "two", 2)}},
            {{p + "glu_a", "fp16", s}, {p + "glu_b", "fp16", s}});
        const std::string gate = unary("sigmoid", p + "glu_b", p + "gate", s);
        h = binary("mul", p + "glu_a", gate, p + "glu", s);
        b_.op("transpose", {{"x", h}, {"perm", ints(p + "perm_in", {0, 2, 1})}},
              {p + "cf", "fp16", channelsFirst});
        h = conv(p + "cf", p + "dw_", {kWidth, 1, kKernel}, kWidth, {1}, {kKernel / 2, kKernel / 2},
                 channelsFirst);
        b_.op("batch_norm",
              {{"x", h},
               {"mean", half(p + "bn_mean", {kWidth}, 0.02f)},
               {"variance", half(p + "bn_var", {kWidth}, 0.0f, 1.0f)},
               {"gamma", half(p + "bn_gamma", {kWidth}, 0.0f, 1.0f)},
               {"beta", half(p + "bn_beta", {kWidth}, 0.02f)},
               {"epsilon", b_.constFloat(p + "bn_eps", "fp16", 1e-5)}},
              {p + "bn", "fp16", channelsFirst});
        h = unary("silu", p + "bn", p + "silu", channelsFirst);
        b_.op("transpose", {{"x", h}, {"perm", ints(p + "perm_out", {0, 2, 1})}}, {p + "tf", "fp16", s});
        h = linear(p + "tf", p + "pw2_", kWidth, kWidth, s);
        return binary("add", x, h, p + "res", s);
    }

    std::string block(std::string x, const std::string &p) {
        x = feedForward(x, p + "ff1_");
        x = attention(x, p + "att_");
        x = convolution(x, p + "conv_");
        x = feedForward(x, p + "ff2_");
        return layerNorm(x, p + "out_", {1, kFrames, kWidth});
    }

    bool int8_;
    ModelFolderBuilder b_;
    WeightFile weights_;
    uint32_t seed_ = 12345u;
    int64_t parameters_ = 0;
};

// The matrix products of the encoder, in fp32 through sgemm: per-block weights are distinct so
// they stream from memory as the model's do.
class BareProducts {
public:
    BareProducts() {
        auto make = [](int64_t n) { return std::vector<float>(static_cast<std::size_t>(n), 0.01f); };
        for (int64_t l = 0; l < kBlocks; ++l) {
            Block w;
            w.ff1Up = make(kHidden * kWidth), w.ff1Down = make(kHidden * kWidth);
            w.ff2Up = make(kHidden * kWidth), w.ff2Down = make(kHidden * kWidth);
            w.qkvo = make(4 * kWidth * kWidth), w.pw1 = make(2 * kWidth * kWidth),
            w.pw2 = make(kWidth * kWidth);
            blocks_.push_back(std::move(w));
        }
        sub0_ = make(kSubChannels * 9);
        subPw_ = make(2 * kSubChannels * kSubChannels);
        subOut_ = make(kWidth * kSubChannels * 16);
        a_ = make(751 * 64 * 9);
        x_ = make(std::max(376 * 32 * kSubChannels, kFrames * kHidden));
        y_ = make(751 * 64 * kSubChannels);
        scores_ = make(kHeads * kFrames * kFrames);
    }

    void run() {
        // y[m, n] = x[m, k] * w[n, k]^T, as the runtime's linear does.
        auto mm = [](int64_t m, int64_t n, int64_t k, const float *x, const float *w, float *y) {
            dnnl_sgemm('N', 'T', m, n, k, 1.0f, x, k, w, k, 0.0f, y, n);
        };
        const int64_t C = kSubChannels;
        mm(751 * 64, C, 9, a_.data(), sub0_.data(), y_.data());
        mm(376 * 32, C, C, x_.data(), subPw_.data(), y_.data());
        mm(188 * 16, C, C, x_.data(), subPw_.data() + C * C, y_.data());
        mm(kFrames, kWidth, C * 16, x_.data(), subOut_.data(), y_.data());
        for (const Block &w : blocks_) {
            mm(kFrames, kHidden, kWidth, x_.data(), w.ff1Up.data(), y_.data());
            mm(kFrames, kWidth, kHidden, y_.data(), w.ff1Down.data(), x_.data());
            for (int64_t i = 0; i < 4; ++i)
                mm(kFrames, kWidth, kWidth, x_.data(), w.qkvo.data() + i * kWidth * kWidth, y_.data());
            for (int64_t h = 0; h < kHeads; ++h) {
                float *s = scores_.data() + h * kFrames * kFrames;
                mm(kFrames, kFrames, kHeadWidth, y_.data(), y_.data() + kFrames * kWidth, s);
                dnnl_sgemm('N', 'N', kFrames, kHeadWidth, kFrames, 1.0f, s, kFrames, x_.data(), kHeadWidth,
                           0.0f, y_.data() + 2 * kFrames * kWidth, kHeadWidth);
            }
            mm(kFrames, 2 * kWidth, kWidth, x_.data(), w.pw1.data(), y_.data());
            mm(kFrames, kWidth, kWidth, x_.data(), w.pw2.data(), y_.data());
            mm(kFrames, kHidden, kWidth, x_.data(), w.ff2Up.data(), y_.data());
            mm(kFrames, kWidth, kHidden, y_.data(), w.ff2Down.data(), x_.data());
        }
        benchmark::DoNotOptimize(x_.data());
    }

private:
    struct Block {
        std::vector<float> ff1Up, ff1Down, ff2Up, ff2Down, qkvo, pw1, pw2;
    };
    std::vector<Block> blocks_;
    std::vector<float> sub0_, subPw_, subOut_, a_, x_, y_, scores_;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 20, '\n');
    }
    return kb * 1024;
}

// Where the children of one run leave their best times, beside the models.
fs::path efficiencyFile(const fs::path &folder) {
    return folder.parent_path() / "parallel-efficiency.txt";
}

// Parallel efficiency per model and width from the children's best times: one-thread time /
// (width x time at that width), for the model and for its bare products.
void printParallelEfficiency(const fs::path &file) {
    struct Row {
        std::string model;
        int threads;
        double model_s, bare_s;
    };
    std::vector<Row> rows;
    std::ifstream in(file);
    Row r;
    while (in >> r.model >> r.threads >> r.model_s >> r.bare_s)
        rows.push_back(r);
    for (const Row &row : rows) {
        const auto one = std::find_if(rows.begin(), rows.end(),
                                      [&](const Row &o) { return o.model == row.model && o.threads == 1; });
        if (row.threads == 1 || one == rows.end())
            continue;
        std::printf(
            "parallel efficiency %s threads:%d: model %.2f (%.3f s / (%d x %.3f s)), bare products %.2f\n",
            row.model.c_str(), row.threads, one->model_s / (row.threads * row.model_s), one->model_s,
            row.threads, row.model_s, one->bare_s / (row.threads * row.bare_s));
    }
}

// Child side: folder, parameter count, width.
struct ChildJob {
    fs::path folder;
    int64_t parameters = 0;
    int threads = 1;
};

void BM_Encoder(benchmark::State &state, ChildJob job) {
    MLModelConfiguration::setSharedThreadCount(job.threads);
    auto model = MLModel::load(job.folder);
    std::vector<float> mel(static_cast<std::size_t>(kMelFrames * kMelBins));
    uint32_t seed = 7;
    for (auto &v : mel)
        v = randomValue(seed, 1.0f);
    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, kMelFrames, kMelBins},
                                                MLMultiArrayDataType::Float32);
    input->assign(mel.data(), static_cast<int64_t>(mel.size()));
    MLDictionaryFeatureProvider features({{"mel", input}});
    std::unique_ptr<BareProducts> bare;
    long modelPeak = 0;
    double modelTime = 0, bareTime = 0, modelBest = 1e9, bareBest = 1e9, modelCpu = 0, bareCpu = 0;
    // Like the floor, the model is timed warm: the first prediction fills the buffer pool.
    benchmark::DoNotOptimize(model->prediction(features));
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(model->prediction(features));
        const auto t1 = Clock::now();
        const double c1 = processCpuSeconds();
        omp_set_num_threads(job.threads); // oneDNN's own threading, at the runtime's width
        if (!bare) {
            modelPeak = peakResidentBytes(); // before the bare products' fp32 weights exist
            bare = std::make_unique<BareProducts>();
            bare->run(); // first touch of its buffers is not part of the floor
        }
        const double c2 = processCpuSeconds();
        const auto t2 = Clock::now();
        bare->run();
        const auto t3 = Clock::now();
        const double c3 = processCpuSeconds();
        modelTime += seconds(t1 - t0);
        bareTime += seconds(t3 - t2);
        modelCpu += c1 - c0;
        bareCpu += c3 - c2;
        modelBest = std::min(modelBest, seconds(t1 - t0));
        bareBest = std::min(bareBest, seconds(t3 - t2));
        state.SetIterationTime(seconds(t1 - t0));
    }
    // A prediction after 200 ms idle against one straight after another.
    double backToBack = 1e9;
    for (int k = 0; k < 2; ++k) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(model->prediction(features));
        backToBack = std::min(backToBack, seconds(Clock::now() - t0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto idleStart = Clock::now();
    benchmark::DoNotOptimize(model->prediction(features));
    state.counters["after_idle_ratio"] = seconds(Clock::now() - idleStart) / backToBack;
    const double n = static_cast<double>(state.iterations());
    state.counters["s_per_window"] = modelTime / n;
    state.counters["rtf"] = kWindowSeconds / (modelTime / n);
    state.counters["bare_s"] = bareTime / n;
    state.counters["ratio"] = modelTime / bareTime;
    state.counters["ratio_best"] = modelBest / bareBest;
    state.counters["cpu_per_wall"] = modelCpu / modelTime;
    state.counters["bare_cpu_per_wall"] = bareCpu / bareTime;
    state.counters["peak_MB"] = static_cast<double>(modelPeak) / 1e6;
    state.counters["fp32_weights_MB"] = static_cast<double>(job.parameters) * 4.0 / 1e6;
    state.counters["peak_over_fp32"] =
        static_cast<double>(modelPeak) / (static_cast<double>(job.parameters) * 4.0);
    // For the parent's parallel efficiency table: width and best times of this child.
    std::ofstream(efficiencyFile(job.folder), std::ios::app)
        << job.folder.stem().string() << ' ' << job.threads << ' ' << modelBest << ' ' << bareBest << '\n';
}

// Child: argv carries --encoder-child=<folder>:<parameters>:<threads>:<label>.
int runChild(int argc, char **argv, const std::string &jobText) {
    const auto c1 = jobText.find(':'), c2 = jobText.find(':', c1 + 1), c3 = jobText.find(':', c2 + 1);
    ChildJob job{jobText.substr(0, c1), std::stoll(jobText.substr(c1 + 1, c2 - c1 - 1)),
                 std::stoi(jobText.substr(c2 + 1, c3 - c2 - 1))};
    const std::string label = jobText.substr(c3 + 1);
    benchmark::RegisterBenchmark(("Encoder/" + label).c_str(), BM_Encoder, job)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int runChildProcess(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kChildFlag, std::strlen(kChildFlag)) == 0) {
            const std::string jobText = argv[i] + std::strlen(kChildFlag);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return runChild(argc, argv, jobText);
        }

    // --encoder-dir=DIR keeps the written models in DIR (and reuses them on the next run);
    // --encoder-only=TEXT runs only the children whose label contains TEXT (e.g. "fp16/threads:8").
    std::string keepDir, only;
    for (int i = 1; i < argc;) {
        const std::string arg = argv[i];
        std::string *target = arg.rfind("--encoder-dir=", 0) == 0    ? &keepDir
                              : arg.rfind("--encoder-only=", 0) == 0 ? &only
                                                                     : nullptr;
        if (!target) {
            ++i;
            continue;
        }
        *target = arg.substr(arg.find('=') + 1);
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
    }
    const fs::path scratch = keepDir.empty()
                                 ? fs::temp_directory_path() / ("encoder-bench-" + std::to_string(::getpid()))
                                 : fs::path(keepDir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            if (!dir.empty())
                fs::remove_all(dir, ec);
        }
    } cleanup{keepDir.empty() ? scratch : fs::path()};
    struct Variant {
        std::string name;
        fs::path folder;
        int64_t parameters;
    };
    std::vector<Variant> variants;
    for (const bool int8 : {false, true}) {
        const std::string name = int8 ? "EncoderInt8" : "EncoderFp16";
        const fs::path folder = scratch / (name + ".mlmodelc");
        const fs::path countFile = scratch / (name + ".parameters");
        int64_t parameters = 0;
        if (!keepDir.empty() && fs::exists(countFile)) {
            std::ifstream(countFile) >> parameters;
        } else {
            const auto t0 = Clock::now();
            EncoderWriter writer(folder, int8);
            writer.write(scratch, name);
            parameters = writer.parameters();
            std::ofstream(countFile) << parameters;
            std::printf("wrote %s: %.1f M parameters in %.1f s\n", name.c_str(),
                        static_cast<double>(parameters) / 1e6, seconds(Clock::now() - t0));
        }
        variants.push_back({int8 ? "int8" : "fp16", folder, parameters});
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> widths{1, 2, 4, all};
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    widths.erase(std::remove_if(widths.begin(), widths.end(), [&](int w) { return w > all; }), widths.end());
    int failures = 0;
    std::error_code stale;
    fs::remove(efficiencyFile(variants.front().folder), stale);
    for (const auto &v : variants)
        for (int w : widths) {
            const std::string label = v.name + "/threads:" + std::to_string(w);
            if (label.find(only) == std::string::npos)
                continue;
            std::vector<std::string> args{argv[0]};
            for (int i = 1; i < argc; ++i)
                args.emplace_back(argv[i]);
            args.push_back(std::string(kChildFlag) + v.folder.string() + ":" + std::to_string(v.parameters) +
                           ":" + std::to_string(w) + ":" + label);
            failures += runChildProcess(args) != 0;
        }
    printParallelEfficiency(efficiencyFile(variants.front().folder));
    return failures == 0 ? 0 : 1;
}
