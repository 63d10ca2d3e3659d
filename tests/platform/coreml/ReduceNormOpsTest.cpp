// Reductions, normalisations, softmax-like ops, cumsum and topk against reference loops.
#include "CoreMLTestSupport.h"

#include "platform/dsp/ComputeThreads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class ReduceNormOpsTest : public TempDirTest {};

// Generic reference reduction over a set of axes of a [2, 3, 4] tensor.
std::vector<float> reduceRef(const std::vector<float> &x, const std::vector<int64_t> &shape,
                             std::vector<bool> reduce, const std::string &op) {
    std::vector<int64_t> out;
    for (std::size_t d = 0; d < shape.size(); ++d)
        out.push_back(reduce[d] ? 1 : shape[d]);
    int64_t outCount = 1, n = 1;
    for (auto d : out)
        outCount *= d;
    for (auto d : shape)
        n *= d;
    std::vector<std::vector<double>> groups(static_cast<std::size_t>(outCount));
    for (int64_t k = 0; k < n; ++k) {
        int64_t rem = k, o = 0, mul = 1;
        for (std::size_t d = shape.size(); d-- > 0;) {
            const int64_t i = rem % shape[d];
            rem /= shape[d];
            o += (reduce[d] ? 0 : i) * mul;
            mul *= out[d];
        }
        groups[static_cast<std::size_t>(o)].push_back(x[k]);
    }
    std::vector<float> result;
    for (auto &g : groups) {
        double r = 0;
        if (op == "reduce_sum")
            r = std::accumulate(g.begin(), g.end(), 0.0);
        if (op == "reduce_mean")
            r = std::accumulate(g.begin(), g.end(), 0.0) / g.size();
        if (op == "reduce_max")
            r = *std::max_element(g.begin(), g.end());
        if (op == "reduce_min")
            r = *std::min_element(g.begin(), g.end());
        if (op == "reduce_prod")
            r = std::accumulate(g.begin(), g.end(), 1.0, std::multiplies<>());
        if (op == "reduce_sum_square" || op == "reduce_l2_norm") {
            for (double v : g)
                r += v * v;
            if (op == "reduce_l2_norm")
                r = std::sqrt(r);
        }
        if (op == "reduce_l1_norm")
            for (double v : g)
                r += std::fabs(v);
        if (op == "reduce_log_sum")
            r = std::log(std::accumulate(g.begin(), g.end(), 0.0));
        if (op == "reduce_log_sum_exp") {
            for (double v : g)
                r += std::exp(v);
            r = std::log(r);
        }
        result.push_back(static_cast<float>(r));
    }
    return result;
}

} // namespace

TEST_F(ReduceNormOpsTest, AllReductionsOverAxesTable) {
    const std::vector<int64_t> shape{2, 3, 4};
    auto x = randomValues(24, 9);
    for (auto &v : x)
        v = std::fabs(v) + 0.1f; // positive so log_sum is defined
    struct AxesCase {
        std::vector<int64_t> axes; // empty = default (all)
        bool keep;
    } axesCases[] = {{{-1}, false}, {{0, 2}, true}, {{1}, true}, {{}, false}};
    const char *ops[] = {"reduce_sum",     "reduce_mean",       "reduce_max",     "reduce_min",
                         "reduce_prod",    "reduce_sum_square", "reduce_l2_norm", "reduce_l1_norm",
                         "reduce_log_sum", "reduce_log_sum_exp"};
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", shape);
    std::vector<std::tuple<std::string, std::string, std::vector<bool>>> expectations;
    int id = 0;
    for (const char *op : ops) {
        for (const auto &ac : axesCases) {
            std::vector<bool> reduce(3, ac.axes.empty());
            for (auto a : ac.axes)
                reduce[static_cast<std::size_t>(a < 0 ? a + 3 : a)] = true;
            std::vector<int64_t> outShape;
            for (std::size_t d = 0; d < 3; ++d) {
                if (!reduce[d])
                    outShape.push_back(shape[d]);
                else if (ac.keep)
                    outShape.push_back(1);
            }
            const std::string name = "r" + std::to_string(id++);
            std::map<std::string, std::string> args{{"x", "x"},
                                                    {"keep_dims", m.literal("bool", {}, {double(ac.keep)})}};
            if (!ac.axes.empty())
                args["axes"] = m.constInts(name + "_axes", ac.axes);
            m.op(op, args, {name, "fp32", outShape});
            m.output(name);
            expectations.emplace_back(name, op, reduce);
        }
    }
    auto r = runModel(m, dir, {{"x", makeArray(shape, x, MLMultiArrayDataType::Float32, 16)}});
    for (const auto &[name, op, reduce] : expectations) {
        SCOPED_TRACE(op + " " + name);
        expectNear(r.at(name)->toFloatVector(), reduceRef(x, shape, reduce, op), 1e-5f);
    }
    EXPECT_TRUE(r.at("r3")->shape().empty()) << "reducing everything without keep_dims gives rank 0";
}

TEST_F(ReduceNormOpsTest, ArgReductionsPreferTheFirstOccurrence) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 4});
    m.op("reduce_argmax", {{"x", "x"}, {"axis", m.constInt("a", -1)}, {"keep_dims", m.constBool("k", false)}},
         {"mx", "int32", {2}});
    m.op("reduce_argmin", {{"x", "x"}, {"axis", m.constInt("a0", 0)}, {"keep_dims", m.constBool("k1", true)}},
         {"mn", "int32", {1, 4}});
    m.output("mx").output("mn");
    auto r = runModel(m, dir, {{"x", makeArray({2, 4}, {1, 5, 5, 2, 7, -1, 7, 2})}});
    EXPECT_EQ(r.at("mx")->toFloatVector(), (std::vector<float>{1, 0}));
    EXPECT_EQ(r.at("mn")->toFloatVector(), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(r.at("mx")->dataType(), MLMultiArrayDataType::Int32);
}

TEST_F(ReduceNormOpsTest, NormalisationsWithFp16Storage) {
    const std::vector<int64_t> shape{2, 3, 5};
    auto x = roundHalf(randomValues(30, 10));
    auto gamma5 = roundHalf(randomValues(5, 11)), beta5 = roundHalf(randomValues(5, 12));
    auto gamma3 = roundHalf(randomValues(3, 13)), beta3 = roundHalf(randomValues(3, 14));
    auto mean3 = roundHalf(randomValues(3, 15)), var3 = randomValues(3, 16);
    for (auto &v : var3)
        v = roundHalf({std::fabs(v) + 0.5f})[0];
    ModelFolderBuilder m("ios17");
    m.input("x", "fp16", shape);
    const double eps = 1e-5;
    // fp32 gamma/beta with fp16 activations is legal from ios17.
    m.op("layer_norm",
         {{"x", "x"},
          {"axes", m.constInts("ax", {-1})},
          {"gamma", m.constant("g5", "fp32", {5}, toDouble(gamma5))},
          {"beta", m.constant("b5", "fp16", {5}, toDouble(beta5))},
          {"epsilon", m.constFloat("eps", "fp16", eps)}},
         {"ln", "fp16", shape});
    m.op("layer_norm", {{"x", "x"}}, {"ln_all", "fp16", shape});
    m.op("batch_norm",
         {{"x", "x"},
          {"mean", m.constant("m3", "fp16", {3}, toDouble(mean3))},
          {"variance", m.constant("v3", "fp16", {3}, toDouble(var3))},
          {"gamma", m.constant("g3", "fp16", {3}, toDouble(gamma3))},
          {"beta", m.constant("b3", "fp16", {3}, toDouble(beta3))},
          {"epsilon", "eps"}},
         {"bn", "fp16", shape});
    m.op("instance_norm", {{"x", "x"}, {"gamma", "g3"}, {"beta", "b3"}, {"epsilon", "eps"}},
         {"in", "fp16", shape});
    m.output("ln").output("ln_all").output("bn").output("in");
    auto r = runModel(m, dir, {{"x", makeArray(shape, x, MLMultiArrayDataType::Float16, 16)}});
    const float epsHalf = roundHalf({1e-5f})[0];
    auto normalise = [&](const float *v, int64_t n, int64_t stride) {
        double mean = 0, var = 0;
        for (int64_t i = 0; i < n; ++i)
            mean += v[i * stride];
        mean /= n;
        for (int64_t i = 0; i < n; ++i)
            var += (v[i * stride] - mean) * (v[i * stride] - mean);
        var /= n;
        return std::pair<double, double>(mean, 1.0 / std::sqrt(var + epsHalf));
    };
    std::vector<float> ln, lnAll(30), bn, in(30);
    for (int row = 0; row < 6; ++row) {
        auto [mean, scale] = normalise(x.data() + row * 5, 5, 1);
        for (int j = 0; j < 5; ++j)
            ln.push_back(static_cast<float>((x[row * 5 + j] - mean) * scale * gamma5[j] + beta5[j]));
    }
    {
        double mean = 0, var = 0;
        for (float v : x)
            mean += v;
        mean /= 30;
        for (float v : x)
            var += (v - mean) * (v - mean);
        var /= 30;
        for (int i = 0; i < 30; ++i)
            lnAll[i] = static_cast<float>((x[i] - mean) / std::sqrt(var + 1e-5));
    }
    for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < 5; ++j) {
                const float v = x[(n * 3 + c) * 5 + j];
                bn.push_back(
                    static_cast<float>(gamma3[c] * (v - mean3[c]) / std::sqrt(var3[c] + epsHalf) + beta3[c]));
            }
            auto [mean, scale] = normalise(x.data() + (n * 3 + c) * 5, 5, 1);
            for (int j = 0; j < 5; ++j)
                in[(n * 3 + c) * 5 + j] =
                    static_cast<float>((x[(n * 3 + c) * 5 + j] - mean) * scale * gamma3[c] + beta3[c]);
        }
    expectNear(r.at("ln")->toFloatVector(), roundHalf(ln), 3e-3f);
    expectNear(r.at("ln_all")->toFloatVector(), roundHalf(lnAll), 3e-3f);
    expectNear(r.at("bn")->toFloatVector(), roundHalf(bn), 3e-3f);
    expectNear(r.at("in")->toFloatVector(), roundHalf(in), 3e-3f);
}

// softmax and layer_norm along a middle axis: the columns span more than one of the kernel's
// blocks and the thread count must not change a bit.
TEST_F(ReduceNormOpsTest, SoftmaxAndLayerNormAlongAMiddleAxis) {
    const int64_t outer = 3, dim = 7, inner = 301;
    const std::vector<int64_t> shape{outer, dim, inner};
    std::vector<float> x = randomValues(static_cast<std::size_t>(outer * dim * inner), 40);
    for (auto &v : x)
        v *= 8.0f;
    const auto gamma = randomValues(dim, 41), beta = randomValues(dim, 42);
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", shape);
    m.op("softmax", {{"x", "x"}, {"axis", m.constInt("ax", 1)}}, {"sm", "fp32", shape});
    m.op("layer_norm",
         {{"x", "x"},
          {"axes", m.constInts("lax", {1})},
          {"gamma", m.constant("g", "fp32", {dim}, toDouble(gamma))},
          {"beta", m.constant("b", "fp32", {dim}, toDouble(beta))}},
         {"ln", "fp32", shape});
    m.op("layer_norm", {{"x", "x"}, {"axes", "lax"}}, {"plain", "fp32", shape});
    m.output("sm").output("ln").output("plain");
    std::vector<float> sm(x.size()), ln(x.size()), plain(x.size());
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < inner; ++i) {
            auto at = [&](int64_t j) { return static_cast<std::size_t>((o * dim + j) * inner + i); };
            double top = -1e30, sum = 0, mean = 0, var = 0;
            for (int64_t j = 0; j < dim; ++j) {
                top = std::max(top, static_cast<double>(x[at(j)]));
                mean += x[at(j)];
            }
            mean /= dim;
            for (int64_t j = 0; j < dim; ++j) {
                sum += std::exp(x[at(j)] - top);
                var += (x[at(j)] - mean) * (x[at(j)] - mean);
            }
            const double scale = 1.0 / std::sqrt(var / dim + 1e-5);
            for (int64_t j = 0; j < dim; ++j) {
                sm[at(j)] = static_cast<float>(std::exp(x[at(j)] - top) / sum);
                plain[at(j)] = static_cast<float>((x[at(j)] - mean) * scale);
                ln[at(j)] = static_cast<float>(plain[at(j)] * gamma[static_cast<std::size_t>(j)] +
                                               beta[static_cast<std::size_t>(j)]);
            }
        }
    std::map<std::string, std::vector<float>> byWidth[2];
    using platform::dsp::ComputeThreads;
    const int widths[2] = {1, 3}, before = ComputeThreads::width();
    for (int w = 0; w < 2; ++w) {
        ComputeThreads::setWidth(widths[w]);
        auto r = runModel(m, dir, {{"x", makeArray(shape, x)}});
        for (const char *name : {"sm", "ln", "plain"})
            byWidth[w][name] = r.at(name)->toFloatVector();
    }
    ComputeThreads::setWidth(before);
    expectNear(byWidth[0]["sm"], sm, 1e-6f);
    expectNear(byWidth[0]["ln"], ln, 1e-5f);
    expectNear(byWidth[0]["plain"], plain, 1e-5f);
    EXPECT_EQ(byWidth[0], byWidth[1]);
}

TEST_F(ReduceNormOpsTest, CumsumAndTopk) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 5});
    m.input("i", "int32", {4});
    m.op("cumsum",
         {{"x", "x"},
          {"axis", m.constInt("a1", -1)},
          {"exclusive", m.constBool("f", false)},
          {"reverse", "f"}},
         {"cs", "fp32", {2, 5}});
    m.op("cumsum", {{"x", "x"}, {"axis", "a1"}, {"exclusive", m.constBool("t", true)}, {"reverse", "t"}},
         {"csr", "fp32", {2, 5}});
    m.op("cumsum", {{"x", "i"}}, {"ci", "int32", {4}});
    m.op("topk", {{"x", "x"}, {"k", m.constInt("k", 3)}, {"axis", "a1"}, {"ascending", "f"}},
         {{
              "tv",
              "fp32",
              {2, 3},
          },
          {"ti", "int32", {2, 3}}});
    m.op("topk", {{"x", "x"}, {"k", m.constInt("k2", 2)}, {"axis", m.constInt("a0", 0)}, {"ascending", "t"}},
         {{"av", "fp32", {2, 5}}, {"ai", "int32", {2, 5}}});
    for (const char *o : {"cs", "csr", "ci", "tv", "ti", "av", "ai"})
        m.output(o);
    const std::vector<float> x{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    auto r = runModel(
        m, dir,
        {{"x", makeArray({2, 5}, x)}, {"i", makeArray({4}, {1, -2, 3, 7}, MLMultiArrayDataType::Int32)}});
    EXPECT_EQ(r.at("cs")->toFloatVector(), (std::vector<float>{3, 4, 8, 9, 14, 9, 11, 17, 22, 25}));
    EXPECT_EQ(r.at("csr")->toFloatVector(), (std::vector<float>{11, 10, 6, 5, 0, 16, 14, 8, 3, 0}));
    EXPECT_EQ(r.at("ci")->toFloatVector(), (std::vector<float>{1, -1, 2, 9}));
    EXPECT_EQ(r.at("tv")->toFloatVector(), (std::vector<float>{5, 4, 3, 9, 6, 5}));
    EXPECT_EQ(r.at("ti")->toFloatVector(), (std::vector<float>{4, 2, 0, 0, 2, 3}));
    EXPECT_EQ(r.at("av")->toFloatVector(), (std::vector<float>{3, 1, 4, 1, 3, 9, 2, 6, 5, 5}));
    EXPECT_EQ(r.at("ai")->toFloatVector(), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 1, 0}));
}

// Softmax along the last axis through models of both float types, on rows that are no multiple of any
// vector width, short and long, with a masked score (-inf) among them: fp32 within three units in the
// last place of double precision (the exponential's two, the scaling's one) plus the sum's rounding
// (n 2^-24 relative at most), fp16 the rounded reference or a neighbouring half.
TEST_F(ReduceNormOpsTest, SoftmaxHoldsItsBoundsInBothFloatTypes) {
    for (const int64_t n : {int64_t{37}, int64_t{203}, int64_t{701}}) {
        const std::vector<int64_t> shape{3, n};
        std::vector<float> x = randomValues(static_cast<std::size_t>(3 * n), 44);
        for (auto &v : x)
            v *= 9.0f;
        x[5] = -std::numeric_limits<float>::infinity();
        for (const char *dtype : {"fp32", "fp16"}) {
            const bool half = std::string(dtype) == "fp16";
            const std::vector<float> in = half ? roundHalf(x) : x;
            ModelFolderBuilder m("ios17");
            m.input("x", dtype, shape);
            m.op("softmax", {{"x", "x"}, {"axis", m.constInt("ax", -1)}}, {"y", dtype, shape});
            m.output("y");
            const auto y =
                runModel(
                    m, dir,
                    {{"x", makeArray(shape, in,
                                     half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32)}})
                    .at("y")
                    ->toFloatVector();
            for (int64_t row = 0; row < 3; ++row) {
                const float *r = in.data() + row * n;
                const double top = *std::max_element(r, r + n);
                double sum = 0;
                for (int64_t j = 0; j < n; ++j)
                    sum += std::exp(static_cast<double>(r[j]) - top);
                for (int64_t j = 0; j < n; ++j) {
                    const double want = std::exp(static_cast<double>(r[j]) - top) / sum;
                    const float got = y[static_cast<std::size_t>(row * n + j)];
                    if (half)
                        ASSERT_TRUE(halfOrNeighbour(got, want)) << got << " for " << want << ", row of " << n;
                    else
                        ASSERT_LE(std::fabs(got - want),
                                  3 * unitOf(want) + want * static_cast<double>(n) * 0x1p-24)
                            << got << " for " << want << ", row of " << n;
                }
            }
        }
    }
}
