// conv and conv_transpose against direct loops over a table of geometries.
#include "CoreMLTestSupport.h"

#include "platform/dsp/ComputeThreads.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace coremltest;
using platform::dsp::ComputeThreads;
using testsupport::ModelFolderBuilder;

namespace {

class ConvOpsTest : public TempDirTest {
protected:
    void TearDown() override {
        ComputeThreads::setWidth(defaultWidth_);
        TempDirTest::TearDown();
    }
    int defaultWidth_ = ComputeThreads::width();
};

struct ConvCase {
    std::vector<int64_t> x; // [N, C, spatial...]
    int64_t cout;
    std::vector<int64_t> k, stride, dilation, pad; // pad = [before0, after0, ...] for custom
    int64_t groups;
    std::string padType;
    bool bias;
};

// Effective before/after padding per dim, as the runtime must compute it.
void pads(const ConvCase &c, std::size_t i, int64_t L, bool transpose, int64_t &before, int64_t &after) {
    const int64_t keff = (c.k[i] - 1) * c.dilation[i] + 1, s = c.stride[i];
    if (c.padType == "custom") {
        before = c.pad[2 * i];
        after = c.pad[2 * i + 1];
    } else if (c.padType == "valid") {
        before = after = 0;
    } else {
        const int64_t total = transpose ? std::max<int64_t>(0, keff - s)
                                        : std::max<int64_t>(0, ((L + s - 1) / s - 1) * s + keff - L);
        const int64_t small = total / 2;
        before = c.padType == "same" ? small : total - small;
        after = total - before;
    }
}

} // namespace

TEST_F(ConvOpsTest, ConvMatchesDirectLoops) {
    const ConvCase cases[] = {
        {{1, 4, 9}, 6, {3}, {1}, {1}, {0, 0}, 1, "valid", true},
        {{2, 4, 10}, 4, {3}, {2}, {2}, {0, 0}, 2, "same", false},
        {{1, 6, 11}, 6, {5}, {1}, {1}, {0, 0}, 6, "same_lower", true},
        {{1, 3, 7}, 2, {2}, {3}, {1}, {2, 1}, 1, "custom", true},
        {{1, 2, 5, 6}, 4, {3, 2}, {1, 2}, {1, 1}, {1, 0, 0, 1}, 1, "custom", true},
        {{2, 4, 6, 5}, 8, {3, 3}, {2, 1}, {1, 2}, {0, 0, 0, 0}, 2, "same", true},
        {{1, 3, 4, 4}, 5, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 1, "valid", false},
        // Depthwise: channel multiplier 2, strides, dilation, padding wider than the kernel.
        {{2, 3, 7, 9}, 6, {3, 3}, {2, 3}, {1, 2}, {1, 2, 4, 0}, 3, "custom", true},
        {{1, 4, 12}, 4, {4}, {3}, {2}, {0, 0}, 4, "same", false},
        {{1, 2, 3, 4, 5}, 2, {2, 3, 2}, {1, 2, 1}, {1, 1, 2}, {0, 0, 0, 0, 0, 0}, 2, "same", true},
        // Depthwise with column strides: a subsampling layer, threaded, and a wide stride whose
        // padding reaches back more than one step.
        {{1, 64, 41, 37}, 64, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 64, "custom", true},
        {{1, 2, 5, 23}, 2, {1, 5}, {1, 4}, {1, 1}, {0, 0, 5, 1}, 2, "custom", false},
        // Depthwise large enough to be split over threads.
        {{1, 256, 120, 120}, 256, {3, 3}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 256, "same", true},
        // One input channel (the first layer of a subsampling stack).
        {{1, 1, 9, 8}, 4, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 1, "custom", true},
    };
    for (const auto &c : cases) {
        const std::size_t S = c.x.size() - 2;
        SCOPED_TRACE(c.padType + " rank " + std::to_string(S) + " groups " + std::to_string(c.groups) +
                     " channels " + std::to_string(c.x[1]));
        const int64_t N = c.x[0], Cin = c.x[1], G = c.groups, Cig = Cin / G, Cog = c.cout / G;
        std::vector<int64_t> in(c.x.begin() + 2, c.x.end()), out(S), before(S), after(S);
        for (std::size_t i = 0; i < S; ++i) {
            pads(c, i, in[i], false, before[i], after[i]);
            const int64_t keff = (c.k[i] - 1) * c.dilation[i] + 1;
            out[i] = (in[i] + before[i] + after[i] - keff) / c.stride[i] + 1;
        }
        std::vector<int64_t> wShape{c.cout, Cig};
        wShape.insert(wShape.end(), c.k.begin(), c.k.end());
        auto x = randomValues(product(c.x), 1), w = randomValues(product(wShape), 2),
             b = randomValues(c.cout, 3);
        std::vector<int64_t> yShape{N, c.cout};
        yShape.insert(yShape.end(), out.begin(), out.end());

        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", c.x);
        std::map<std::string, std::string> args{{"x", "x"},
                                                {"weight", m.constant("w", "fp32", wShape, toDouble(w))},
                                                {"strides", m.constInts("s", c.stride)},
                                                {"dilations", m.constInts("d", c.dilation)},
                                                {"pad", m.constInts("p", c.pad)},
                                                {"groups", m.constInt("g", G)},
                                                {"pad_type", m.constString("pt", c.padType)}};
        if (c.bias)
            args["bias"] = m.constant("b", "fp32", {c.cout}, toDouble(b));
        m.op("conv", args, {"y", "fp32", yShape});
        m.output("y");
        auto result =
            runModel(m, dir, {{"x", makeArray(c.x, x, platform::coreml::MLMultiArrayDataType::Float32, 16)}});

        // Reference: direct 3-D loop nest with 1-D/2-D lifted.
        auto lift = [&](const std::vector<int64_t> &v, int64_t fill) {
            std::vector<int64_t> r(3, fill);
            for (std::size_t i = 0; i < v.size(); ++i)
                r[3 - v.size() + i] = v[i];
            return r;
        };
        auto I = lift(in, 1), O = lift(out, 1), K = lift(c.k, 1), St = lift(c.stride, 1),
             D = lift(c.dilation, 1), P = lift(before, 0);
        std::vector<float> expected;
        for (int64_t n = 0; n < N; ++n)
            for (int64_t o = 0; o < c.cout; ++o)
                for (int64_t od = 0; od < O[0]; ++od)
                    for (int64_t oh = 0; oh < O[1]; ++oh)
                        for (int64_t ow = 0; ow < O[2]; ++ow) {
                            double s = c.bias ? b[o] : 0.0;
                            const int64_t g = o / Cog;
                            for (int64_t ci = 0; ci < Cig; ++ci)
                                for (int64_t kd = 0; kd < K[0]; ++kd)
                                    for (int64_t kh = 0; kh < K[1]; ++kh)
                                        for (int64_t kw = 0; kw < K[2]; ++kw) {
                                            const int64_t id = od * St[0] - P[0] + kd * D[0],
                                                          ih = oh * St[1] - P[1] + kh * D[1],
                                                          iw = ow * St[2] - P[2] + kw * D[2];
                                            if (id < 0 || id >= I[0] || ih < 0 || ih >= I[1] || iw < 0 ||
                                                iw >= I[2])
                                                continue;
                                            const float xv =
                                                x[(((n * Cin + g * Cig + ci) * I[0] + id) * I[1] + ih) *
                                                      I[2] +
                                                  iw];
                                            const float wv =
                                                w[(((o * Cig + ci) * K[0] + kd) * K[1] + kh) * K[2] + kw];
                                            s += double(xv) * wv;
                                        }
                            expected.push_back(static_cast<float>(s));
                        }
        EXPECT_EQ(result.at("y")->shape(), yShape);
        expectNear(result.at("y")->toFloatVector(), expected, 1e-5f);
    }
}

// A depthwise output is its taps added in kernel order from +0 in single precision, each product
// rounded, skipping taps in the padding, then the bias: exactly, at any thread count.
TEST_F(ConvOpsTest, DepthwiseConvAddsEachOutputsTapsInKernelOrder) {
    struct DepthwiseCase {
        const char *name;
        std::vector<int64_t> x;
        int64_t multiplier;
        std::vector<int64_t> k, stride, dilation, pad;
        bool infiniteWeight = false; // the first channel's first tap, which reaches the padding
    };
    const DepthwiseCase cases[] = {
        {"column stride 2 over an odd width", {1, 3, 9, 37}, 1, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}},
        {"column stride 2, dilated, padding wider than a step",
         {1, 2, 7, 45},
         1,
         {3, 3},
         {1, 2},
         {2, 2},
         {2, 2, 3, 2}},
        {"column stride 2, two outputs per channel, uneven padding",
         {2, 2, 6, 40},
         2,
         {3, 5},
         {2, 2},
         {1, 1},
         {0, 1, 2, 2}},
        {"column stride 3", {1, 2, 5, 50}, 1, {2, 4}, {1, 3}, {1, 1}, {1, 0, 3, 1}},
        {"rows shorter than a vector", {1, 2, 11}, 1, {3}, {2}, {1}, {1, 1}},
        {"one long row, stride 1 (a conformer's)", {1, 4, 188}, 1, {9}, {1}, {1}, {4, 4}},
        {"padding wider than the input", {1, 2, 3, 4}, 1, {3, 3}, {2, 2}, {1, 1}, {2, 2, 3, 3}},
        {"3-D, column stride 2", {1, 2, 3, 5, 33}, 1, {2, 3, 3}, {1, 2, 2}, {1, 1, 1}, {1, 0, 1, 1, 1, 1}},
        {"many channels, split over threads", {1, 64, 41, 37}, 1, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}},
        {"an infinite weight in a tap that reaches the padding",
         {1, 2, 6, 37},
         1,
         {3, 3},
         {2, 2},
         {1, 1},
         {1, 1, 1, 1},
         true},
        {"an infinite weight, one long row", {1, 2, 40}, 1, {5}, {1}, {1}, {2, 2}, true},
        // groups 1 over one input channel: a subsampling stack's first layer, its outputs in more
        // than one block of channels sharing the input's copy.
        {"one input channel, many outputs", {1, 1, 19, 70}, 21, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}},
        {"one input channel, an infinite weight",
         {1, 1, 9, 40},
         5,
         {3, 3},
         {2, 2},
         {1, 1},
         {1, 1, 1, 1},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t S = c.x.size() - 2;
        const int64_t N = c.x[0], C = c.x[1], Cout = C * c.multiplier;
        std::vector<int64_t> out(S);
        for (std::size_t i = 0; i < S; ++i)
            out[i] = (c.x[2 + i] + c.pad[2 * i] + c.pad[2 * i + 1] - ((c.k[i] - 1) * c.dilation[i] + 1)) /
                         c.stride[i] +
                     1;
        std::vector<int64_t> wShape{Cout, 1};
        wShape.insert(wShape.end(), c.k.begin(), c.k.end());
        std::vector<int64_t> yShape{N, Cout};
        yShape.insert(yShape.end(), out.begin(), out.end());
        const auto x = randomValues(product(c.x), 11), b = randomValues(Cout, 13);
        auto w = randomValues(product(wShape), 12);
        if (c.infiniteWeight)
            w[0] = std::numeric_limits<float>::infinity();

        auto lift = [&](const std::vector<int64_t> &v, int64_t fill) {
            std::vector<int64_t> r(3, fill);
            for (std::size_t i = 0; i < v.size(); ++i)
                r[3 - v.size() + i] = v[i];
            return r;
        };
        std::vector<int64_t> before;
        for (std::size_t i = 0; i < S; ++i)
            before.push_back(c.pad[2 * i]);
        const auto I = lift({c.x.begin() + 2, c.x.end()}, 1), O = lift(out, 1), K = lift(c.k, 1),
                   St = lift(c.stride, 1), D = lift(c.dilation, 1), P = lift(before, 0);
        std::vector<float> expected;
        for (int64_t n = 0; n < N; ++n)
            for (int64_t o = 0; o < Cout; ++o)
                for (int64_t od = 0; od < O[0]; ++od)
                    for (int64_t oh = 0; oh < O[1]; ++oh)
                        for (int64_t ow = 0; ow < O[2]; ++ow) {
                            float sum = 0.0f;
                            for (int64_t kd = 0; kd < K[0]; ++kd)
                                for (int64_t kh = 0; kh < K[1]; ++kh)
                                    for (int64_t kw = 0; kw < K[2]; ++kw) {
                                        const int64_t id = od * St[0] - P[0] + kd * D[0],
                                                      ih = oh * St[1] - P[1] + kh * D[1],
                                                      iw = ow * St[2] - P[2] + kw * D[2];
                                        if (id < 0 || id >= I[0] || ih < 0 || ih >= I[1] || iw < 0 ||
                                            iw >= I[2])
                                            continue;
                                        const float product =
                                            x[(((n * C + o / c.multiplier) * I[0] + id) * I[1] + ih) * I[2] +
                                              iw] *
                                            w[((o * K[0] + kd) * K[1] + kh) * K[2] + kw];
                                        sum = sum + product;
                                    }
                            expected.push_back(sum + b[o]);
                        }

        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", c.x);
        m.op("conv",
             {{"x", "x"},
              {"weight", m.constant("w", "fp32", wShape, toDouble(w))},
              {"bias", m.constant("b", "fp32", {Cout}, toDouble(b))},
              {"strides", m.constInts("s", c.stride)},
              {"dilations", m.constInts("d", c.dilation)},
              {"pad", m.constInts("p", c.pad)},
              {"groups", m.constInt("g", C)},
              {"pad_type", m.constString("pt", "custom")}},
             {"y", "fp32", yShape});
        m.output("y");
        for (const int width : {1, 8}) {
            ComputeThreads::setWidth(width);
            auto result = runModel(m, dir, {{"x", makeArray(c.x, x)}});
            ASSERT_EQ(result.at("y")->shape(), yShape);
            const auto y = result.at("y")->toFloatVector();
            ASSERT_EQ(y.size(), expected.size());
            for (std::size_t i = 0; i < y.size(); ++i)
                ASSERT_TRUE(std::bit_cast<uint32_t>(y[i]) == std::bit_cast<uint32_t>(expected[i]) ||
                            (std::isnan(y[i]) && std::isnan(expected[i])))
                    << "value " << i << " at width " << width << ": " << y[i] << " vs " << expected[i];
        }
    }
}

TEST_F(ConvOpsTest, ConvTransposeMatchesScatterLoops) {
    const ConvCase cases[] = {
        {{1, 4, 5}, 3, {3}, {2}, {1}, {0, 0}, 1, "valid", true},
        {{2, 4, 6}, 4, {4}, {2}, {1}, {1, 1}, 2, "custom", false},
        {{1, 2, 5}, 2, {3}, {2}, {2}, {0, 0}, 1, "same", true},
        {{1, 2, 3, 4}, 3, {3, 2}, {2, 1}, {1, 1}, {1, 0, 0, 1}, 1, "custom", true},
    };
    for (const auto &c : cases) {
        const std::size_t S = c.x.size() - 2;
        SCOPED_TRACE(c.padType + " rank " + std::to_string(S));
        const int64_t N = c.x[0], Cin = c.x[1], G = c.groups, Cig = Cin / G, Cog = c.cout / G;
        std::vector<int64_t> in(c.x.begin() + 2, c.x.end()), out(S), before(S), after(S), full(S);
        for (std::size_t i = 0; i < S; ++i) {
            pads(c, i, in[i], true, before[i], after[i]);
            full[i] = (in[i] - 1) * c.stride[i] + (c.k[i] - 1) * c.dilation[i] + 1;
            out[i] = full[i] - before[i] - after[i];
        }
        std::vector<int64_t> wShape{Cin, Cog};
        wShape.insert(wShape.end(), c.k.begin(), c.k.end());
        auto x = randomValues(product(c.x), 4), w = randomValues(product(wShape), 5),
             b = randomValues(c.cout, 6);
        std::vector<int64_t> yShape{N, c.cout};
        yShape.insert(yShape.end(), out.begin(), out.end());
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", c.x);
        std::map<std::string, std::string> args{{"x", "x"},
                                                {"weight", m.constant("w", "fp32", wShape, toDouble(w))},
                                                {"strides", m.constInts("s", c.stride)},
                                                {"dilations", m.constInts("d", c.dilation)},
                                                {"pad", m.constInts("p", c.pad)},
                                                {"groups", m.constInt("g", G)},
                                                {"pad_type", m.constString("pt", c.padType)}};
        if (c.bias)
            args["bias"] = m.constant("b", "fp32", {c.cout}, toDouble(b));
        m.op("conv_transpose", args, {"y", "fp32", yShape});
        m.output("y");
        auto result = runModel(m, dir, {{"x", makeArray(c.x, x)}});

        auto lift = [&](const std::vector<int64_t> &v, int64_t fill) {
            std::vector<int64_t> r(3, fill);
            for (std::size_t i = 0; i < v.size(); ++i)
                r[3 - v.size() + i] = v[i];
            return r;
        };
        auto I = lift(in, 1), F = lift(full, 1), K = lift(c.k, 1), St = lift(c.stride, 1),
             D = lift(c.dilation, 1), B = lift(before, 0), O = lift(out, 1);
        std::vector<double> acc(static_cast<std::size_t>(N * c.cout * F[0] * F[1] * F[2]), 0.0);
        for (int64_t n = 0; n < N; ++n)
            for (int64_t ci = 0; ci < Cin; ++ci)
                for (int64_t co = 0; co < Cog; ++co)
                    for (int64_t id = 0; id < I[0]; ++id)
                        for (int64_t ih = 0; ih < I[1]; ++ih)
                            for (int64_t iw = 0; iw < I[2]; ++iw)
                                for (int64_t kd = 0; kd < K[0]; ++kd)
                                    for (int64_t kh = 0; kh < K[1]; ++kh)
                                        for (int64_t kw = 0; kw < K[2]; ++kw) {
                                            const int64_t o = (ci / Cig) * Cog + co;
                                            const int64_t fd = id * St[0] + kd * D[0],
                                                          fh = ih * St[1] + kh * D[1],
                                                          fw = iw * St[2] + kw * D[2];
                                            acc[static_cast<std::size_t>(
                                                (((n * c.cout + o) * F[0] + fd) * F[1] + fh) * F[2] + fw)] +=
                                                double(x[(((n * Cin + ci) * I[0] + id) * I[1] + ih) * I[2] +
                                                         iw]) *
                                                w[(((ci * Cog + co) * K[0] + kd) * K[1] + kh) * K[2] + kw];
                                        }
        std::vector<float> expected;
        for (int64_t n = 0; n < N; ++n)
            for (int64_t o = 0; o < c.cout; ++o)
                for (int64_t od = 0; od < O[0]; ++od)
                    for (int64_t oh = 0; oh < O[1]; ++oh)
                        for (int64_t ow = 0; ow < O[2]; ++ow)
                            expected.push_back(static_cast<float>(
                                acc[static_cast<std::size_t>(
                                    (((n * c.cout + o) * F[0] + od + B[0]) * F[1] + oh + B[1]) * F[2] + ow +
                                    B[2])] +
                                (c.bias ? b[o] : 0.0)));
        EXPECT_EQ(result.at("y")->shape(), yShape);
        expectNear(result.at("y")->toFloatVector(), expected, 1e-5f);
    }
}

TEST_F(ConvOpsTest, ConvQuantizedDequantizesItsWeight) {
    // uint8 weight [2, 1, 3]; "linear" per output channel, and "lut" with a 2-bit palette.
    const std::vector<double> q{0, 1, 2, 3, 2, 1};
    const std::vector<float> x{1, -2, 0.5f, 3, -1};
    const std::vector<float> scale{0.5f, -1.0f}, bias{0.25f, 1.0f}, palette{-1, 0, 0.5f, 2};
    for (const std::string type : {"linear", "lut"}) {
        SCOPED_TRACE(type);
        std::vector<float> w;
        for (std::size_t k = 0; k < q.size(); ++k)
            w.push_back(type == "linear" ? static_cast<float>(q[k]) * scale[k / 3] + bias[k / 3]
                                         : palette[static_cast<std::size_t>(q[k])]);
        std::vector<float> expected;
        for (int o = 0; o < 2; ++o)
            for (int p = 0; p < 3; ++p)
                expected.push_back(
                    x[static_cast<std::size_t>(p)] * w[static_cast<std::size_t>(o * 3)] +
                    x[static_cast<std::size_t>(p + 1)] * w[static_cast<std::size_t>(o * 3 + 1)] +
                    x[static_cast<std::size_t>(p + 2)] * w[static_cast<std::size_t>(o * 3 + 2)]);
        ModelFolderBuilder m("ios15");
        m.input("x", "fp32", {1, 1, 5});
        std::map<std::string, std::string> args{{"x", "x"},
                                                {"weight", m.constant("w", "uint8", {2, 1, 3}, q)},
                                                {"quantization_type", m.constString("qt", type)},
                                                {"pad_type", m.constString("pt", "valid")}};
        if (type == "linear") {
            args["quant_scale"] = m.constant("qs", "fp32", {2}, toDouble(scale));
            args["quant_bias"] = m.constant("qb", "fp32", {2}, toDouble(bias));
        } else {
            args["quant_scale"] = m.constant("qs", "fp32", {4}, toDouble(palette));
            args["nbits"] = m.constInt("nb", 2);
        }
        m.op("conv_quantized", args, {"y", "fp32", {1, 2, 3}});
        m.output("y");
        auto r = runModel(m, dir, {{"x", makeArray({1, 1, 5}, x)}});
        expectNear(r.at("y")->toFloatVector(), expected, 1e-6f);
    }
}
