// Core operations through MLModel, against plain reference loops.
#include "CoreMLTestSupport.h"

#include <cmath>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class BasicOpsTest : public TempDirTest {};

std::vector<float> referenceLinear(const std::vector<float> &x, int64_t rows, int64_t in,
                                   const std::vector<float> &w, int64_t out, const std::vector<float> &b) {
    std::vector<float> y(static_cast<std::size_t>(rows * out));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t o = 0; o < out; ++o) {
            double s = b.empty() ? 0 : b[o];
            for (int64_t i = 0; i < in; ++i)
                s += double(x[r * in + i]) * w[o * in + i];
            y[r * out + o] = static_cast<float>(s);
        }
    return y;
}

} // namespace

TEST_F(BasicOpsTest, LinearWithBlobWeightsInBothSpellingsAndPrecisions) {
    struct Case {
        const char *opset;
        const char *dtype;
        bool bias;
        int64_t padTo;
        int64_t rows = 3, out = 5;
    } cases[] = {{"ios17", "fp32", true, 0},
                 {"ios18", "fp32", false, 16},
                 {"ios16", "fp16", true, 16},
                 {"ios18", "fp16", true, 0},
                 // Output large enough that the bias rows are filled on several threads.
                 {"ios17", "fp32", true, 0, 300, 520}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.opset) + " " + c.dtype);
        const int64_t rows = c.rows, in = 7, out = c.out;
        auto x = randomValues(rows * in, 1), w = randomValues(out * in, 2), b = randomValues(out, 3);
        const bool half = std::string(c.dtype) == "fp16";
        if (half) {
            x = roundHalf(x);
            w = roundHalf(w);
            b = roundHalf(b);
        }
        ModelFolderBuilder m(c.opset);
        m.input("x", c.dtype, {1, rows, in});
        std::map<std::string, std::string> args{{"x", "x"},
                                                {"weight", m.constant("w", c.dtype, {out, in}, toDouble(w))}};
        if (c.bias)
            args["bias"] = m.constant("b", c.dtype, {out}, toDouble(b));
        m.op("linear", args, {"y", c.dtype, {1, rows, out}});
        m.output("y");
        auto type = half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32;
        auto result = runModel(m, dir, {{"x", makeArray({1, rows, in}, x, type, c.padTo)}});
        auto &y = result.at("y");
        EXPECT_EQ(y->dataType(), type);
        EXPECT_EQ(y->shape(), (std::vector<int64_t>{1, rows, out}));
        auto expected = referenceLinear(x, rows, in, w, out, c.bias ? b : std::vector<float>{});
        if (half)
            expected = roundHalf(expected);
        expectNear(y->toFloatVector(), expected, half ? 2e-3f : 1e-5f);
    }
}

TEST_F(BasicOpsTest, MatmulBroadcastsBatchesAndTransposes) {
    struct Case {
        std::vector<int64_t> xs, ys;
        bool tx, ty;
        std::vector<int64_t> out;
    } cases[] = {
        {{2, 3, 4}, {4, 5}, false, false, {2, 3, 5}},
        {{3, 4}, {2, 4, 5}, false, false, {2, 3, 5}},
        {{2, 1, 4, 3}, {3, 5, 4}, true, true, {2, 3, 3, 5}},
        {{4}, {2, 4, 5}, false, false, {2, 5}},
        {{2, 3, 4}, {4}, false, false, {2, 3}},
        {{4}, {4}, false, false, {}},
        // Many small batches (attention heads), enough work to run side by side on threads.
        {{2, 8, 170, 80}, {8, 170, 80}, false, true, {2, 8, 170, 170}},
    };
    for (const auto &c : cases) {
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", c.xs).input("y", "fp32", c.ys);
        m.op("matmul",
             {{"x", "x"},
              {"y", "y"},
              {"transpose_x", m.literal("bool", {}, {double(c.tx)})},
              {"transpose_y", m.literal("bool", {}, {double(c.ty)})}},
             {"z", "fp32", c.out});
        m.output("z");
        int64_t nx = 1, ny = 1;
        for (auto d : c.xs)
            nx *= d;
        for (auto d : c.ys)
            ny *= d;
        auto xv = randomValues(nx, 4), yv = randomValues(ny, 5);
        auto result = runModel(m, dir, {{"x", makeArray(c.xs, xv)}, {"y", makeArray(c.ys, yv)}});
        // Reference: numpy-style matmul written out with explicit index arithmetic.
        auto xs = c.xs, ys = c.ys;
        if (xs.size() == 1)
            xs.insert(xs.begin(), 1);
        if (ys.size() == 1)
            ys.push_back(1);
        const int64_t M = c.tx ? xs.back() : xs[xs.size() - 2], K = c.tx ? xs[xs.size() - 2] : xs.back();
        const int64_t N = c.ty ? ys[ys.size() - 2] : ys.back();
        std::vector<int64_t> xb(xs.begin(), xs.end() - 2), yb(ys.begin(), ys.end() - 2);
        const std::size_t rank = std::max(xb.size(), yb.size());
        xb.insert(xb.begin(), rank - xb.size(), 1);
        yb.insert(yb.begin(), rank - yb.size(), 1);
        std::vector<int64_t> batch(rank);
        int64_t count = 1;
        for (std::size_t d = 0; d < rank; ++d)
            count *= batch[d] = std::max(xb[d], yb[d]);
        std::vector<float> expected;
        for (int64_t b = 0; b < count; ++b) {
            int64_t rem = b, xo = 0, yo = 0, xm = 1, ym = 1;
            for (std::size_t d = rank; d-- > 0;) {
                const int64_t i = rem % batch[d];
                rem /= batch[d];
                xo += (xb[d] == 1 ? 0 : i) * xm;
                yo += (yb[d] == 1 ? 0 : i) * ym;
                xm *= xb[d];
                ym *= yb[d];
            }
            for (int64_t i = 0; i < M; ++i)
                for (int64_t j = 0; j < N; ++j) {
                    double s = 0;
                    for (int64_t k = 0; k < K; ++k) {
                        const float a = xv[xo * M * K + (c.tx ? k * M + i : i * K + k)];
                        const float bb = yv[yo * K * N + (c.ty ? j * K + k : k * N + j)];
                        s += double(a) * bb;
                    }
                    expected.push_back(static_cast<float>(s));
                }
        }
        EXPECT_EQ(result.at("z")->shape(), c.out);
        expectNear(result.at("z")->toFloatVector(), expected, 1e-5f);
    }
}

TEST_F(BasicOpsTest, ElementwiseBinaryBroadcasting) {
    struct Case {
        const char *op;
        std::vector<int64_t> xs, ys, out;
        float (*ref)(float, float);
    } cases[] = {
        {"add", {2, 3, 4}, {4}, {2, 3, 4}, [](float a, float b) { return a + b; }},
        {"sub", {2, 1, 4}, {3, 1}, {2, 3, 4}, [](float a, float b) { return a - b; }},
        {"mul", {}, {2, 3}, {2, 3}, [](float a, float b) { return a * b; }},
        {"real_div", {3, 1}, {1, 5}, {3, 5}, [](float a, float b) { return a / b; }},
        {"maximum", {2, 3}, {2, 3}, {2, 3}, [](float a, float b) { return std::max(a, b); }},
        {"minimum", {1, 3, 1}, {2, 1, 2}, {2, 3, 2}, [](float a, float b) { return std::min(a, b); }},
        {"floor_div", {4}, {1}, {4}, [](float a, float b) { return std::floor(a / b); }},
        {"pow", {5}, {5}, {5}, [](float a, float b) { return std::pow(std::fabs(a), b); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        ModelFolderBuilder m("ios18");
        m.input("x", "fp32", c.xs).input("y", "fp32", c.ys);
        m.op(c.op, {{"x", "x"}, {"y", "y"}}, {"z", "fp32", c.out});
        m.output("z");
        int64_t nx = 1, ny = 1;
        for (auto d : c.xs)
            nx *= d;
        for (auto d : c.ys)
            ny *= d;
        auto xv = randomValues(nx, 6), yv = randomValues(ny, 7);
        if (std::string(c.op) == "pow")
            for (auto &v : xv)
                v = std::fabs(v);
        auto result = runModel(
            m, dir,
            {{"x", makeArray(c.xs, xv, MLMultiArrayDataType::Float32, 16)}, {"y", makeArray(c.ys, yv)}});
        // Reference broadcast by explicit index arithmetic.
        std::vector<float> expected;
        int64_t n = 1;
        for (auto d : c.out)
            n *= d;
        for (int64_t k = 0; k < n; ++k) {
            auto index = [&](const std::vector<int64_t> &s) {
                int64_t rem = k, off = 0, mul = 1;
                for (std::size_t d = c.out.size(); d-- > 0;) {
                    const int64_t i = rem % c.out[d];
                    rem /= c.out[d];
                    const std::size_t offset = c.out.size() - s.size();
                    if (d >= offset) {
                        const int64_t dim = s[d - offset];
                        off += (dim == 1 ? 0 : i) * mul;
                        mul *= dim;
                    }
                }
                return off;
            };
            expected.push_back(c.ref(xv[index(c.xs)], yv[index(c.ys)]));
        }
        expectNear(result.at("z")->toFloatVector(), expected, 1e-6f);
    }
}

TEST_F(BasicOpsTest, ReshapeTransposeConcatSliceGatherSoftmax) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 3, 4});
    // From ios17 a 0 copies the dimension right-aligned: [0, -1] on [2, 3, 4] keeps the 3.
    m.op("reshape", {{"x", "x"}, {"shape", m.constInts("s", {0, -1})}}, {"r", "fp32", {3, 8}});
    m.op("transpose", {{"x", "x"}, {"perm", m.constInts("p", {-1, 0, 1})}}, {"t", "fp32", {4, 2, 3}});
    m.op("concat",
         {{"values", "(x, x)"}, {"axis", m.constInt("ax", -2)}, {"interleave", m.constBool("il", false)}},
         {"c", "fp32", {2, 6, 4}});
    m.op("slice_by_index",
         {{"x", "x"},
          {"begin", m.constInts("b", {0, -1, 3})},
          {"end", m.constInts("e", {2, 0, 0})},
          {"stride", m.constInts("st", {1, -1, -2})},
          {"begin_mask", m.constBools("bm", {false, false, false})},
          {"end_mask", m.constBools("em", {false, true, true})}},
         {"sl", "fp32", {2, 3, 2}});
    m.op("gather",
         {{"x", "x"},
          {"indices", m.constInts("gi", {2, -3, 1})},
          {"axis", m.constInt("ga", 1)},
          {"batch_dims", m.constInt("bd", 0)}},
         {"g", "fp32", {2, 3, 4}});
    m.op("softmax", {{"x", "x"}, {"axis", m.constInt("sa", -1)}}, {"sm", "fp32", {2, 3, 4}});
    for (const char *o : {"r", "t", "c", "sl", "g", "sm"})
        m.output(o);
    auto xv = randomValues(24, 8);
    auto r = runModel(m, dir, {{"x", makeArray({2, 3, 4}, xv, MLMultiArrayDataType::Float32, 16)}});
    auto at = [&](int64_t a, int64_t b, int64_t c) { return xv[(a * 3 + b) * 4 + c]; };
    EXPECT_EQ(r.at("r")->shape(), (std::vector<int64_t>{3, 8}));
    expectNear(r.at("r")->toFloatVector(), xv, 0);
    std::vector<float> t, c, sl, g, sm;
    for (int k = 0; k < 4; ++k)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 3; ++b)
                t.push_back(at(a, b, k));
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 6; ++b)
            for (int k = 0; k < 4; ++k)
                c.push_back(at(a, b % 3, k));
    for (int a = 0; a < 2; ++a)
        for (int b = 2; b >= 0; --b)
            for (int k = 3; k >= 0; k -= 2)
                sl.push_back(at(a, b, k));
    const int idx[3] = {2, 0, 1};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 4; ++k)
                g.push_back(at(a, idx[b], k));
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += std::exp(double(at(a, b, k)));
            for (int k = 0; k < 4; ++k)
                sm.push_back(static_cast<float>(std::exp(double(at(a, b, k))) / sum));
        }
    expectNear(r.at("t")->toFloatVector(), t, 0);
    expectNear(r.at("c")->toFloatVector(), c, 0);
    expectNear(r.at("sl")->toFloatVector(), sl, 0);
    expectNear(r.at("g")->toFloatVector(), g, 0);
    expectNear(r.at("sm")->toFloatVector(), sm, 1e-6f);
}
