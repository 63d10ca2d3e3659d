#pragma once
// A synthetic speech encoder written as a compiled model folder, and the bare matrix products of
// the same model through oneDNN's sgemm: the runtime's work and the floor it is measured against.
//   8x convolutional subsampling of 128 mel bins, conformer blocks (feed-forward, self-attention
//   with a learned additive position bias, depthwise convolution, layer norms), 15 s window
//   (1501 mel frames -> 188 encoder frames), with fp16 weights or int8 weights
//   (constexpr_affine_dequantize, per output row).
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/ModelFolderBuilder.h"

#include <benchmark/benchmark.h>
#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace encoderbench {

namespace fs = std::filesystem;
using platform::coreml::floatToHalf;
using testsupport::ModelFolderBuilder;

// Sizes of the encoder; the subsampling fixes 1501 mel frames of 128 bins to 188 frames.
struct EncoderShape {
    int64_t blocks = 24, width = 1024, hidden = 4096, heads = 8;
    int64_t melFrames = 1501, melBins = 128, frames = 188, kernel = 9, subChannels = 256;
    int64_t headWidth() const { return width / heads; }
};

inline uint32_t nextRandom(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

// Uniform in [-scale, scale).
inline float randomValue(uint32_t &s, float scale) {
    return (static_cast<float>(nextRandom(s) >> 8) / 16777216.0f * 2.0f - 1.0f) * scale;
}

// The encoder's "mel" input: the same seeded noise in every program, so their figures compare.
inline platform::coreml::MLDictionaryFeatureProvider randomMelFeatures(const EncoderShape &shape) {
    using platform::coreml::MLMultiArray;
    std::vector<float> mel(static_cast<std::size_t>(shape.melFrames * shape.melBins));
    uint32_t seed = 7;
    for (auto &v : mel)
        v = randomValue(seed, 1.0f);
    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, shape.melFrames, shape.melBins},
                                                platform::coreml::MLMultiArrayDataType::Float32);
    input->assign(mel.data(), static_cast<int64_t>(mel.size()));
    return platform::coreml::MLDictionaryFeatureProvider({{"mel", input}});
}

// The transformer encoder's "features" input: seeded noise of [1, frames, width].
inline platform::coreml::MLDictionaryFeatureProvider randomTransformerFeatures(const EncoderShape &shape) {
    using platform::coreml::MLMultiArray;
    std::vector<float> x(static_cast<std::size_t>(shape.frames * shape.width));
    uint32_t seed = 11;
    for (auto &v : x)
        v = randomValue(seed, 1.0f);
    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, shape.frames, shape.width},
                                                platform::coreml::MLMultiArrayDataType::Float32);
    input->assign(x.data(), static_cast<int64_t>(x.size()));
    return platform::coreml::MLDictionaryFeatureProvider({{"features", input}});
}

// Floating-point operations of the transformer encoder's matrix products (a multiply-add counts
// two): per block the four attention projections, the scores and the context of every head, and
// the feed-forward's two products. The elementwise layers between them are left out.
inline double transformerFlops(const EncoderShape &s) {
    const double f = static_cast<double>(s.frames), w = static_cast<double>(s.width);
    const double projections = 4 * 2 * f * w * w;
    const double attention =
        2 * 2 * static_cast<double>(s.heads) * f * f * static_cast<double>(s.headWidth());
    const double feedForward = 2 * 2 * f * w * static_cast<double>(s.hidden);
    return static_cast<double>(s.blocks) * (projections + attention + feedForward);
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
    EncoderWriter(const fs::path &folder, const EncoderShape &shape, bool int8)
        : s_(shape), int8_(int8), b_("ios17"), weights_(prepare(folder)) {}

    int64_t parameters() const { return parameters_; }

    void write(const fs::path &parent, const std::string &name) {
        b_.input("mel", "fp16", {1, 1, s_.melFrames, s_.melBins});
        std::string x = subsampling();
        for (int64_t l = 0; l < s_.blocks; ++l)
            x = block(x, "b" + std::to_string(l) + "_");
        x = layerNorm(x, "final_", {1, s_.frames, s_.width});
        b_.output(x);
        weights_.close();
        b_.write(parent, name); // the builder holds no blob of its own, so weight.bin stays ours
    }

    // A plain transformer encoder over [1, frames, width] features ("features"): per block one
    // self-attention and one feed-forward, each behind a layer norm and added back, then a final norm.
    void writeTransformer(const fs::path &parent, const std::string &name) {
        b_.input("features", "fp16", {1, s_.frames, s_.width});
        std::string x = "features";
        for (int64_t l = 0; l < s_.blocks; ++l) {
            const std::string p = "t" + std::to_string(l) + "_";
            x = attention(x, p + "att_");
            x = feedForward(x, p + "ff_");
        }
        x = layerNorm(x, "final_", {1, s_.frames, s_.width});
        b_.output(x);
        weights_.close();
        b_.write(parent, name);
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
        const int64_t C = s_.subChannels;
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
              {"sub_t", "fp16", {1, s_.frames, C, 16}});
        b_.op("reshape", {{"x", "sub_t"}, {"shape", ints("sub_shape", {1, s_.frames, C * 16})}},
              {"sub_flat", "fp16", {1, s_.frames, C * 16}});
        return linear("sub_flat", "sub_out_", C * 16, s_.width, {1, s_.frames, C * 16});
    }

    std::string feedForward(const std::string &x, const std::string &p) {
        const Dims s{1, s_.frames, s_.width};
        std::string h = layerNorm(x, p, s);
        h = linear(h, p + "up_", s_.width, s_.hidden, s);
        h = unary("silu", h, p + "silu", {1, s_.frames, s_.hidden});
        h = linear(h, p + "down_", s_.hidden, s_.width, {1, s_.frames, s_.hidden});
        h = binary("mul", h, b_.constFloat(p + "half", "fp16", 0.5), p + "scaled", s);
        return binary("add", x, h, p + "res", s);
    }

    std::string heads(const std::string &x, const std::string &p) {
        b_.op("reshape",
              {{"x", x}, {"shape", ints(p + "split_shape", {1, s_.frames, s_.heads, s_.headWidth()})}},
              {p + "split", "fp16", {1, s_.frames, s_.heads, s_.headWidth()}});
        b_.op("transpose", {{"x", p + "split"}, {"perm", ints(p + "perm", {0, 2, 1, 3})}},
              {p + "heads", "fp16", {1, s_.heads, s_.frames, s_.headWidth()}});
        return p + "heads";
    }

    std::string attention(const std::string &x, const std::string &p) {
        const Dims s{1, s_.frames, s_.width}, scores{1, s_.heads, s_.frames, s_.frames};
        const std::string h = layerNorm(x, p, s);
        const std::string q = heads(linear(h, p + "q_", s_.width, s_.width, s), p + "q_");
        const std::string k = heads(linear(h, p + "k_", s_.width, s_.width, s), p + "k_");
        const std::string v = heads(linear(h, p + "v_", s_.width, s_.width, s), p + "v_");
        b_.op("matmul",
              {{"x", q},
               {"y", k},
               {"transpose_x", b_.constBool(p + "tx", false)},
               {"transpose_y", b_.constBool(p + "ty", true)}},
              {p + "scores", "fp16", scores});
        std::string a = binary("mul", p + "scores",
                               b_.constFloat(p + "scale", "fp16", 1.0 / std::sqrt(double(s_.headWidth()))),
                               p + "scaled", scores);
        a = binary("add", a, half(p + "pos_bias", scores, 0.1f), p + "biased", scores);
        b_.op("softmax", {{"x", a}, {"axis", b_.constInt(p + "sm_axis", -1)}}, {p + "probs", "fp16", scores});
        b_.op("matmul",
              {{"x", p + "probs"},
               {"y", v},
               {"transpose_x", b_.constBool(p + "tx2", false)},
               {"transpose_y", b_.constBool(p + "ty2", false)}},
              {p + "context", "fp16", {1, s_.heads, s_.frames, s_.headWidth()}});
        b_.op("transpose", {{"x", p + "context"}, {"perm", ints(p + "merge_perm", {0, 2, 1, 3})}},
              {p + "merged", "fp16", {1, s_.frames, s_.heads, s_.headWidth()}});
        b_.op("reshape", {{"x", p + "merged"}, {"shape", ints(p + "merge_shape", {1, s_.frames, s_.width})}},
              {p + "flat", "fp16", s});
        const std::string o = linear(p + "flat", p + "o_", s_.width, s_.width, s);
        return binary("add", x, o, p + "res", s);
    }

    std::string convolution(const std::string &x, const std::string &p) {
        const Dims s{1, s_.frames, s_.width}, channelsFirst{1, s_.width, s_.frames};
        std::string h = layerNorm(x, p, s);
        h = linear(h, p + "pw1_", s_.width, 2 * s_.width, s);
        b_.op(
            "split",
            {{"x", h}, {"axis", b_.constInt(p + "glu_axis", -1)}, {"num_splits", b_.constInt(p + "two", 2)}},
            {{p + "glu_a", "fp16", s}, {p + "glu_b", "fp16", s}});
        const std::string gate = unary("sigmoid", p + "glu_b", p + "gate", s);
        h = binary("mul", p + "glu_a", gate, p + "glu", s);
        b_.op("transpose", {{"x", h}, {"perm", ints(p + "perm_in", {0, 2, 1})}},
              {p + "cf", "fp16", channelsFirst});
        h = conv(p + "cf", p + "dw_", {s_.width, 1, s_.kernel}, s_.width, {1}, {s_.kernel / 2, s_.kernel / 2},
                 channelsFirst);
        b_.op("batch_norm",
              {{"x", h},
               {"mean", half(p + "bn_mean", {s_.width}, 0.02f)},
               {"variance", half(p + "bn_var", {s_.width}, 0.0f, 1.0f)},
               {"gamma", half(p + "bn_gamma", {s_.width}, 0.0f, 1.0f)},
               {"beta", half(p + "bn_beta", {s_.width}, 0.02f)},
               {"epsilon", b_.constFloat(p + "bn_eps", "fp16", 1e-5)}},
              {p + "bn", "fp16", channelsFirst});
        h = unary("silu", p + "bn", p + "silu", channelsFirst);
        b_.op("transpose", {{"x", h}, {"perm", ints(p + "perm_out", {0, 2, 1})}}, {p + "tf", "fp16", s});
        h = linear(p + "tf", p + "pw2_", s_.width, s_.width, s);
        return binary("add", x, h, p + "res", s);
    }

    std::string block(std::string x, const std::string &p) {
        x = feedForward(x, p + "ff1_");
        x = attention(x, p + "att_");
        x = convolution(x, p + "conv_");
        x = feedForward(x, p + "ff2_");
        return layerNorm(x, p + "out_", {1, s_.frames, s_.width});
    }

    EncoderShape s_;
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
    explicit BareProducts(const EncoderShape &shape) : s_(shape) {
        auto make = [](int64_t n) { return std::vector<float>(static_cast<std::size_t>(n), 0.01f); };
        for (int64_t l = 0; l < s_.blocks; ++l) {
            Block w;
            w.ff1Up = make(s_.hidden * s_.width), w.ff1Down = make(s_.hidden * s_.width);
            w.ff2Up = make(s_.hidden * s_.width), w.ff2Down = make(s_.hidden * s_.width);
            w.qkvo = make(4 * s_.width * s_.width), w.pw1 = make(2 * s_.width * s_.width),
            w.pw2 = make(s_.width * s_.width);
            blocks_.push_back(std::move(w));
        }
        sub0_ = make(s_.subChannels * 9);
        subPw_ = make(2 * s_.subChannels * s_.subChannels);
        subOut_ = make(s_.width * s_.subChannels * 16);
        a_ = make(751 * 64 * 9);
        x_ = make(std::max(376 * 32 * s_.subChannels, s_.frames * s_.hidden));
        y_ = make(751 * 64 * s_.subChannels);
        scores_ = make(s_.heads * s_.frames * s_.frames);
    }

    void run() {
        // y[m, n] = x[m, k] * w[n, k]^T, as the runtime's linear does.
        auto mm = [](int64_t m, int64_t n, int64_t k, const float *x, const float *w, float *y) {
            dnnl_sgemm('N', 'T', m, n, k, 1.0f, x, k, w, k, 0.0f, y, n);
        };
        const int64_t C = s_.subChannels;
        mm(751 * 64, C, 9, a_.data(), sub0_.data(), y_.data());
        mm(376 * 32, C, C, x_.data(), subPw_.data(), y_.data());
        mm(188 * 16, C, C, x_.data(), subPw_.data() + C * C, y_.data());
        mm(s_.frames, s_.width, C * 16, x_.data(), subOut_.data(), y_.data());
        for (const Block &w : blocks_) {
            mm(s_.frames, s_.hidden, s_.width, x_.data(), w.ff1Up.data(), y_.data());
            mm(s_.frames, s_.width, s_.hidden, y_.data(), w.ff1Down.data(), x_.data());
            for (int64_t i = 0; i < 4; ++i)
                mm(s_.frames, s_.width, s_.width, x_.data(), w.qkvo.data() + i * s_.width * s_.width,
                   y_.data());
            for (int64_t h = 0; h < s_.heads; ++h) {
                float *s = scores_.data() + h * s_.frames * s_.frames;
                mm(s_.frames, s_.frames, s_.headWidth(), y_.data(), y_.data() + s_.frames * s_.width, s);
                dnnl_sgemm('N', 'N', s_.frames, s_.headWidth(), s_.frames, 1.0f, s, s_.frames, x_.data(),
                           s_.headWidth(), 0.0f, y_.data() + 2 * s_.frames * s_.width, s_.headWidth());
            }
            mm(s_.frames, 2 * s_.width, s_.width, x_.data(), w.pw1.data(), y_.data());
            mm(s_.frames, s_.width, s_.width, x_.data(), w.pw2.data(), y_.data());
            mm(s_.frames, s_.hidden, s_.width, x_.data(), w.ff2Up.data(), y_.data());
            mm(s_.frames, s_.width, s_.hidden, y_.data(), w.ff2Down.data(), x_.data());
        }
        benchmark::DoNotOptimize(x_.data());
    }

private:
    struct Block {
        std::vector<float> ff1Up, ff1Down, ff2Up, ff2Down, qkvo, pw1, pw2;
    };
    EncoderShape s_;
    std::vector<Block> blocks_;
    std::vector<float> sub0_, subPw_, subOut_, a_, x_, y_, scores_;
};

} // namespace encoderbench
