// Pooling, einsum, scaled_dot_product_attention, quantize and dequantize against reference loops.
#include "CoreMLTestSupport.h"

#include "platform/dsp/ComputeThreads.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class PoolAttentionQuantOpsTest : public TempDirTest {};

struct PoolCase {
    std::string op;
    std::vector<int64_t> x, k, stride, pad;
    std::string padType;
    bool ceil, exclude;
};

// Direct pooling with the window rules written out per position.
std::vector<float> poolRef(const PoolCase &c, const std::vector<float> &x, std::vector<int64_t> &outShape) {
    const std::size_t S = c.x.size() - 2;
    std::vector<int64_t> in(3, 1), K(3, 1), St(3, 1), B(3, 0), A(3, 0), O(3, 1);
    outShape = {c.x[0], c.x[1]};
    for (std::size_t i = 0; i < S; ++i) {
        const std::size_t d = 3 - S + i;
        in[d] = c.x[2 + i];
        K[d] = c.k[i];
        St[d] = c.stride[i];
        if (c.padType == "custom") {
            B[d] = c.pad[2 * i];
            A[d] = c.pad[2 * i + 1];
        } else if (c.padType != "valid") {
            const int64_t out = (in[d] + St[d] - 1) / St[d];
            const int64_t total = std::max<int64_t>(0, (out - 1) * St[d] + K[d] - in[d]);
            B[d] = c.padType == "same" ? total / 2 : total - total / 2;
            A[d] = total - B[d];
        }
        const int64_t span = in[d] + B[d] + A[d] - K[d];
        O[d] = c.ceil ? (span + St[d] - 1) / St[d] + 1 : span / St[d] + 1;
        if (c.ceil && B[d] + A[d] > 0 && (O[d] - 1) * St[d] >= in[d] + B[d])
            --O[d];
        outShape.push_back(O[d]);
    }
    std::vector<float> out;
    for (int64_t p = 0; p < c.x[0] * c.x[1]; ++p)
        for (int64_t a = 0; a < O[0]; ++a)
            for (int64_t b = 0; b < O[1]; ++b)
                for (int64_t e = 0; e < O[2]; ++e) {
                    const int64_t pos[3] = {a, b, e};
                    double acc = c.op == "max_pool" ? -1e30 : 0.0;
                    int64_t inside = 0, padded = 1;
                    for (int d = 0; d < 3; ++d) {
                        const int64_t s = pos[d] * St[d] - B[d];
                        padded *= std::min(s + K[d], in[d] + A[d]) - s;
                    }
                    for (int64_t i = 0; i < K[0]; ++i)
                        for (int64_t j = 0; j < K[1]; ++j)
                            for (int64_t l = 0; l < K[2]; ++l) {
                                const int64_t u = a * St[0] - B[0] + i, v = b * St[1] - B[1] + j,
                                              w = e * St[2] - B[2] + l;
                                if (u < 0 || v < 0 || w < 0 || u >= in[0] || v >= in[1] || w >= in[2])
                                    continue;
                                const double val =
                                    x[static_cast<std::size_t>(((p * in[0] + u) * in[1] + v) * in[2] + w)];
                                ++inside;
                                if (c.op == "max_pool")
                                    acc = std::max(acc, val);
                                else if (c.op == "l2_pool")
                                    acc += val * val;
                                else
                                    acc += val;
                            }
                    if (c.op == "l2_pool")
                        acc = std::sqrt(acc);
                    if (c.op == "avg_pool")
                        acc /= static_cast<double>(c.exclude ? inside : padded);
                    out.push_back(static_cast<float>(acc));
                }
    return out;
}

} // namespace

TEST_F(PoolAttentionQuantOpsTest, PoolingMatchesWindowLoops) {
    const PoolCase cases[] = {
        {"max_pool", {1, 2, 9}, {3}, {2}, {0, 0}, "valid", false, false},
        {"max_pool", {2, 3, 5, 6}, {3, 3}, {2, 2}, {1, 1, 1, 1}, "custom", false, false},
        {"max_pool", {1, 2, 7, 5}, {2, 2}, {2, 2}, {0, 0, 0, 0}, "same", false, false},
        {"max_pool", {1, 1, 4, 4, 5}, {2, 2, 3}, {1, 2, 2}, {0, 0, 0, 0, 0, 0}, "same_lower", false, false},
        {"max_pool", {1, 2, 8}, {3}, {2}, {1, 1}, "custom", true, false},
        {"avg_pool", {1, 2, 9}, {3}, {2}, {1, 1}, "custom", false, false},
        {"avg_pool", {1, 2, 9}, {3}, {2}, {1, 1}, "custom", false, true},
        {"avg_pool", {1, 2, 6, 7}, {3, 2}, {2, 3}, {1, 1, 0, 0}, "custom", true, false},
        {"avg_pool", {1, 2, 6, 7}, {3, 2}, {2, 3}, {1, 1, 0, 0}, "custom", true, true},
        {"avg_pool", {2, 1, 5, 5}, {3, 3}, {2, 2}, {0, 0, 0, 0}, "same", false, true},
        {"avg_pool", {1, 1, 3, 4, 5}, {2, 2, 2}, {1, 2, 2}, {0, 0, 0, 0, 0, 0}, "valid", false, false},
        {"l2_pool", {1, 3, 7}, {2}, {2}, {0, 0}, "same", false, false},
        {"l2_pool", {1, 2, 5, 5}, {2, 3}, {1, 2}, {0, 1, 1, 0}, "custom", false, false},
    };
    for (const char *dtype : {"fp32", "fp16"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.op + " " + c.padType + " " + dtype + " rank " + std::to_string(c.x.size()) +
                         (c.ceil ? " ceil" : "") + (c.exclude ? " exclude" : ""));
            const bool half = std::string(dtype) == "fp16";
            auto x = randomValues(static_cast<std::size_t>(product(c.x)), 7);
            if (half)
                x = roundHalf(x);
            std::vector<int64_t> yShape;
            auto expected = poolRef(c, x, yShape);
            if (half)
                expected = roundHalf(expected);
            ModelFolderBuilder m("ios17");
            m.input("x", dtype, c.x);
            std::map<std::string, std::string> args{{"x", "x"},
                                                    {"kernel_sizes", m.constInts("k", c.k)},
                                                    {"strides", m.constInts("s", c.stride)},
                                                    {"pad", m.constInts("p", c.pad)},
                                                    {"pad_type", m.constString("pt", c.padType)},
                                                    {"ceil_mode", m.constBool("cm", c.ceil)}};
            if (c.op == "avg_pool")
                args["exclude_padding_from_average"] = m.constBool("ex", c.exclude);
            m.op(c.op, args, {"y", dtype, yShape});
            m.output("y");
            auto r = runModel(
                m, dir,
                {{"x", makeArray(c.x, x, half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32,
                                 16)}});
            EXPECT_EQ(r.at("y")->shape(), yShape);
            expectNear(r.at("y")->toFloatVector(), expected, half ? 2e-3f : 1e-5f);
        }
    }
}

TEST_F(PoolAttentionQuantOpsTest, PoolingRefusesBadGeometry) {
    struct Bad {
        std::vector<int64_t> k, pad;
        std::string padType;
        bool ceil;
        std::string fragment;
    };
    const Bad cases[] = {
        {{3, 3}, {0, 0}, "valid", false, "one value per spatial dim"},
        {{3}, {0, 0}, "same", true, "ceil_mode"},
        {{3}, {1, 0}, "custom", true, "symmetric"},
        {{3}, {0, 0}, "diagonal", false, "unknown pad_type"},
        {{9}, {0, 0}, "valid", false, "larger than the padded input"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fragment);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {1, 1, 5});
        m.op("max_pool",
             {{"x", "x"},
              {"kernel_sizes", m.constInts("k", c.k)},
              {"strides", m.constInts("s", std::vector<int64_t>(c.k.size(), 1))},
              {"pad", m.constInts("p", c.pad)},
              {"pad_type", m.constString("pt", c.padType)},
              {"ceil_mode", m.constBool("cm", c.ceil)}},
             {"y", "fp32", {1, 1, -1}});
        m.output("y");
        try {
            runModel(m, dir, {{"x", makeArray({1, 1, 5}, randomValues(5, 1))}});
            ADD_FAILURE() << "no error";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

TEST_F(PoolAttentionQuantOpsTest, EinsumBatchedProducts) {
    struct Case {
        std::string equation;
        std::vector<int64_t> x, y;
    };
    const Case cases[] = {
        {"nchw,nwhu->nchu", {2, 3, 4, 5}, {2, 5, 4, 6}},
        {"abcd,adce->abce", {1, 3, 4, 5}, {2, 5, 1, 3}}, // renamed letters, B and H broadcast
        {"chw,whr->chr", {3, 2, 4}, {4, 2, 5}},
        {"chw,whr->chr", {3, 1, 4}, {4, 2, 5}},
    };
    for (const char *dtype : {"fp32", "fp16"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.equation + " " + dtype);
            const bool half = std::string(dtype) == "fp16";
            auto xs = c.x, ys = c.y;
            if (xs.size() == 3) {
                xs.insert(xs.begin(), 1);
                ys.insert(ys.begin(), 1);
            }
            auto x = randomValues(static_cast<std::size_t>(product(c.x)), 3);
            auto y = randomValues(static_cast<std::size_t>(product(c.y)), 4);
            if (half) {
                x = roundHalf(x);
                y = roundHalf(y);
            }
            const int64_t B = std::max(xs[0], ys[0]), C = xs[1], H = std::max(xs[2], ys[2]), W = xs[3],
                          U = ys[3];
            std::vector<float> expected;
            for (int64_t b = 0; b < B; ++b)
                for (int64_t ch = 0; ch < C; ++ch)
                    for (int64_t h = 0; h < H; ++h)
                        for (int64_t u = 0; u < U; ++u) {
                            double s = 0;
                            for (int64_t w = 0; w < W; ++w) {
                                const int64_t xb = xs[0] == 1 ? 0 : b, yb = ys[0] == 1 ? 0 : b;
                                const int64_t xh = xs[2] == 1 ? 0 : h, yh = ys[2] == 1 ? 0 : h;
                                s += double(
                                         x[static_cast<std::size_t>(((xb * C + ch) * xs[2] + xh) * W + w)]) *
                                     y[static_cast<std::size_t>(((yb * W + w) * ys[2] + yh) * U + u)];
                            }
                            expected.push_back(static_cast<float>(s));
                        }
            std::vector<int64_t> outShape{B, C, H, U};
            if (c.x.size() == 3)
                outShape.erase(outShape.begin());
            if (half)
                expected = roundHalf(expected);
            ModelFolderBuilder m("ios17");
            m.input("x", dtype, c.x);
            m.input("y", dtype, c.y);
            m.op("einsum", {{"values", "(x, y)"}, {"equation", m.constString("eq", c.equation)}},
                 {"z", dtype, outShape});
            m.output("z");
            const auto type = half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32;
            auto r = runModel(m, dir, {{"x", makeArray(c.x, x, type)}, {"y", makeArray(c.y, y, type)}});
            EXPECT_EQ(r.at("z")->shape(), outShape);
            expectNear(r.at("z")->toFloatVector(), expected, half ? 3e-3f : 1e-5f);
        }
    }
}

TEST_F(PoolAttentionQuantOpsTest, EinsumRefusesOtherEquations) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 3});
    m.input("y", "fp32", {3, 4});
    m.op("einsum", {{"values", "(x, y)"}, {"equation", m.constString("eq", "ij,jk->ik")}},
         {"z", "fp32", {2, 4}});
    m.output("z");
    try {
        runModel(
            m, dir,
            {{"x", makeArray({2, 3}, randomValues(6, 1))}, {"y", makeArray({3, 4}, randomValues(12, 2))}});
        ADD_FAILURE() << "no error";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("unsupported equation"), std::string::npos) << e.what();
    }
}

TEST_F(PoolAttentionQuantOpsTest, ScaledDotProductAttentionWithMasks) {
    struct Case {
        std::vector<int64_t> batch;
        int64_t L, S, E, EV;
        std::string mask; // "", "bool", "fp32"
        std::vector<int64_t> maskShape;
    };
    const Case cases[] = {
        {{2}, 3, 4, 5, 6, "", {}},
        {{2, 2}, 3, 5, 4, 2, "bool", {3, 5}},       // causal-style, broadcast over batch
        {{1, 3}, 4, 4, 8, 8, "fp32", {1, 3, 4, 4}}, // additive, full shape
        {{2}, 2, 3, 4, 4, "fp32", {1, 3}},          // broadcast over L
        // Query rows spanning several of the kernel's row blocks, odd lengths, several heads.
        {{3}, 70, 45, 16, 8, "bool", {70, 45}},
        {{2, 5}, 33, 37, 8, 12, "fp32", {1, 5, 33, 37}},
        {{1, 8}, 191, 191, 64, 64, "", {}}, // enough work to run on several threads
    };
    using platform::dsp::ComputeThreads;
    const int defaultWidth = ComputeThreads::width();
    for (const char *dtype : {"fp32", "fp16"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(dtype) + " mask " + c.mask + " L " + std::to_string(c.L));
            const bool half = std::string(dtype) == "fp16";
            const int64_t nb = product(c.batch);
            auto shape = [&](int64_t a, int64_t b) {
                auto s = c.batch;
                s.push_back(a);
                s.push_back(b);
                return s;
            };
            auto q = randomValues(static_cast<std::size_t>(nb * c.L * c.E), 11),
                 k = randomValues(static_cast<std::size_t>(nb * c.S * c.E), 12),
                 v = randomValues(static_cast<std::size_t>(nb * c.S * c.EV), 13);
            if (half) {
                q = roundHalf(q);
                k = roundHalf(k);
                v = roundHalf(v);
            }
            std::vector<float> mask;
            if (c.mask == "bool") // attend to s <= l + 1
                for (int64_t l = 0; l < c.L; ++l)
                    for (int64_t s = 0; s < c.S; ++s)
                        mask.push_back(s <= l + 1 ? 1.0f : 0.0f);
            else if (c.mask == "fp32")
                mask = randomValues(static_cast<std::size_t>(product(c.maskShape)), 14);
            // Reference: mask value for (batch index, l, s) by right-aligned broadcasting.
            auto maskAt = [&](int64_t b, int64_t l, int64_t s) -> double {
                auto full = shape(c.L, c.S);
                std::vector<int64_t> idx(full.size());
                int64_t rest = b;
                for (std::size_t d = c.batch.size(); d-- > 0;) {
                    idx[d] = rest % c.batch[d];
                    rest /= c.batch[d];
                }
                idx[full.size() - 2] = l;
                idx[full.size() - 1] = s;
                int64_t off = 0;
                const std::size_t lead = full.size() - c.maskShape.size();
                for (std::size_t d = 0; d < c.maskShape.size(); ++d)
                    off = off * c.maskShape[d] + (c.maskShape[d] == 1 ? 0 : idx[lead + d]);
                return mask[static_cast<std::size_t>(off)];
            };
            std::vector<float> expected;
            for (int64_t b = 0; b < nb; ++b)
                for (int64_t l = 0; l < c.L; ++l) {
                    std::vector<double> sc(static_cast<std::size_t>(c.S));
                    double mx = -1e300, sum = 0;
                    for (int64_t s = 0; s < c.S; ++s) {
                        double d = 0;
                        for (int64_t e = 0; e < c.E; ++e)
                            d += double(q[static_cast<std::size_t>((b * c.L + l) * c.E + e)]) *
                                 k[static_cast<std::size_t>((b * c.S + s) * c.E + e)];
                        d /= std::sqrt(double(c.E));
                        if (c.mask == "bool" && maskAt(b, l, s) == 0)
                            d = -std::numeric_limits<double>::infinity();
                        else if (c.mask == "fp32")
                            d += maskAt(b, l, s);
                        sc[static_cast<std::size_t>(s)] = d;
                        mx = std::max(mx, d);
                    }
                    for (auto &d : sc)
                        sum += (d = std::exp(d - mx));
                    for (int64_t e = 0; e < c.EV; ++e) {
                        double o = 0;
                        for (int64_t s = 0; s < c.S; ++s)
                            o += sc[static_cast<std::size_t>(s)] / sum *
                                 v[static_cast<std::size_t>((b * c.S + s) * c.EV + e)];
                        expected.push_back(static_cast<float>(o));
                    }
                }
            if (half)
                expected = roundHalf(expected);
            ModelFolderBuilder m("ios18");
            m.input("q", dtype, shape(c.L, c.E));
            m.input("k", dtype, shape(c.S, c.E));
            m.input("v", dtype, shape(c.S, c.EV));
            std::map<std::string, std::string> args{{"query", "q"}, {"key", "k"}, {"value", "v"}};
            if (c.mask == "bool")
                args["attn_mask"] = m.constant("mask", "bool", c.maskShape, toDouble(mask));
            else if (c.mask == "fp32")
                m.input("mask", "fp32", c.maskShape), args["attn_mask"] = "mask";
            m.op("scaled_dot_product_attention", args, {"o", dtype, shape(c.L, c.EV)});
            m.output("o");
            const auto type = half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32;
            std::map<std::string, std::shared_ptr<MLMultiArray>> inputs{
                {"q", makeArray(shape(c.L, c.E), q, type)},
                {"k", makeArray(shape(c.S, c.E), k, type)},
                {"v", makeArray(shape(c.S, c.EV), v, type)}};
            if (c.mask == "fp32")
                inputs["mask"] = makeArray(c.maskShape, mask);
            // The same bits at every thread count.
            std::vector<float> first;
            for (int width : {1, 2, 3, 8}) {
                ComputeThreads::setWidth(width);
                auto r = runModel(m, dir, inputs);
                EXPECT_EQ(r.at("o")->shape(), shape(c.L, c.EV));
                if (first.empty()) {
                    first = r.at("o")->toFloatVector();
                    expectNear(first, expected, half ? 3e-3f : 1e-5f);
                } else {
                    EXPECT_EQ(r.at("o")->toFloatVector(), first) << "width " << width;
                }
            }
            ComputeThreads::setWidth(defaultWidth);
        }
    }
}

TEST_F(PoolAttentionQuantOpsTest, QuantizeThenDequantizeRoundsHalfEvenAndClamps) {
    struct Case {
        std::string dtype;
        std::vector<double> scale, zero; // one value, or one per channel of axis -1
    };
    const Case cases[] = {
        {"int8", {0.5}, {0}},
        {"uint8", {0.25}, {128}},
        {"int8", {0.5, 0.25, 1.0}, {0, 3, -2}},
        {"uint8", {0.02, 0.5, 0.125}, {10, 0, 200}},
    };
    // Includes exact halves (tie to even), values that clamp, negatives.
    const std::vector<float> x{0.25f, 0.75f,  -0.25f, 100.0f, -100.0f, 1.3f,
                               -0.6f, 0.125f, 2.0f,   -3.75f, 0.0f,    63.9f};
    const std::vector<int64_t> shape{4, 3};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dtype + " channels " + std::to_string(c.scale.size()));
        const bool perAxis = c.scale.size() > 1;
        const double lo = c.dtype == "int8" ? -128 : 0, hi = c.dtype == "int8" ? 127 : 255;
        std::vector<float> q, dq;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double s = c.scale[perAxis ? i % 3 : 0], z = c.zero[perAxis ? i % 3 : 0];
            const double v = std::clamp(std::nearbyint(double(x[i]) / s) + z, lo, hi);
            q.push_back(static_cast<float>(v));
            dq.push_back(static_cast<float>(s * (v - z)));
        }
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", shape);
        const std::vector<int64_t> pshape = perAxis ? std::vector<int64_t>{3} : std::vector<int64_t>{};
        const std::string scale = m.constant("scale", "fp32", pshape, c.scale);
        const std::string zero = m.constant("zp", c.dtype, pshape, c.zero);
        std::map<std::string, std::string> qargs{{"input", "x"},
                                                 {"scale", scale},
                                                 {"zero_point", zero},
                                                 {"output_dtype", m.constString("odt", c.dtype)}};
        std::map<std::string, std::string> dargs{{"input", "q"}, {"scale", scale}, {"zero_point", zero}};
        if (perAxis) {
            qargs["axis"] = m.constInt("ax", -1);
            dargs["axis"] = "ax";
        }
        m.op("quantize", qargs, {"q", c.dtype, shape});
        m.op("cast", {{"x", "q"}, {"dtype", m.constString("i32", "int32")}}, {"qi", "int32", shape});
        m.op("dequantize", dargs, {"y", "fp32", shape});
        m.output("qi");
        m.output("y");
        auto r = runModel(m, dir, {{"x", makeArray(shape, x)}});
        EXPECT_EQ(r.at("qi")->toFloatVector(), q);
        expectNear(r.at("y")->toFloatVector(), dq, 1e-6f);
    }
}

TEST_F(PoolAttentionQuantOpsTest, QuantizeRefusesBadParameters) {
    struct Bad {
        std::vector<double> scale;
        bool axis;
        std::string dtype, fragment;
    };
    const Bad cases[] = {
        {{0.0}, false, "int8", "non-zero"},
        {{1, 2}, true, "int8", "2 values for axis size 3"},
        {{1, 2, 3}, false, "int8", "needs an axis"},
        {{1}, false, "int16", "output_dtype"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fragment);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {2, 3});
        std::map<std::string, std::string> args{
            {"input", "x"},
            {"scale", m.constant("s", "fp32",
                                 c.scale.size() > 1 ? std::vector<int64_t>{int64_t(c.scale.size())}
                                                    : std::vector<int64_t>{},
                                 c.scale)},
            {"output_dtype", m.constString("odt", c.dtype)}};
        if (c.axis)
            args["axis"] = m.constInt("ax", 1);
        m.op("quantize", args, {"q", "int8", {2, 3}});
        m.op("dequantize", {{"input", "q"}, {"scale", m.constFloat("one", "fp32", 1.0)}},
             {"y", "fp32", {2, 3}});
        m.output("y");
        try {
            runModel(m, dir, {{"x", makeArray({2, 3}, randomValues(6, 1))}});
            ADD_FAILURE() << "no error";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}
