// Unary ops, activations (all gelu modes), comparisons and integer arithmetic.
#include "CoreMLTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class ElementwiseOpsTest : public TempDirTest {};

double sigmoid(double v) {
    return 1.0 / (1.0 + std::exp(-v));
}

} // namespace

TEST_F(ElementwiseOpsTest, UnaryAndActivationTable) {
    struct Case {
        const char *op;
        std::map<std::string, double> params; // float params
        std::string mode;
        std::function<double(double)> ref;
    };
    const double pi = 3.14159265358979323846;
    const std::vector<Case> cases = {
        {"relu", {}, "", [](double v) { return v > 0 ? v : 0; }},
        {"sigmoid", {}, "", sigmoid},
        {"tanh", {}, "", [](double v) { return std::tanh(v); }},
        {"silu", {}, "", [](double v) { return v * sigmoid(v); }},
        {"softplus", {}, "", [](double v) { return std::log1p(std::exp(v)); }},
        {"gelu", {}, "EXACT", [](double v) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }},
        {"gelu",
         {},
         "TANH_APPROXIMATION",
         [pi](double v) {
             return 0.5 * v * (1 + std::tanh(std::sqrt(2 / pi) * (v + 0.044715 * v * v * v)));
         }},
        {"gelu", {}, "SIGMOID_APPROXIMATION", [](double v) { return v * sigmoid(1.702 * v); }},
        {"leaky_relu", {{"alpha", 0.1}}, "", [](double v) { return v >= 0 ? v : 0.1 * v; }},
        {"elu", {{"alpha", 0.5}}, "", [](double v) { return v > 0 ? v : 0.5 * (std::exp(v) - 1); }},
        {"clip",
         {{"alpha", -0.5}, {"beta", 1.0}},
         "",
         [](double v) { return std::min(std::max(v, -0.5), 1.0); }},
        {"abs", {}, "", [](double v) { return std::fabs(v); }},
        {"square", {}, "", [](double v) { return v * v; }},
        {"exp", {}, "", [](double v) { return std::exp(v); }},
        {"erf", {}, "", [](double v) { return std::erf(v); }},
        {"sin", {}, "", [](double v) { return std::sin(v); }},
        {"cos", {}, "", [](double v) { return std::cos(v); }},
        {"floor", {}, "", [](double v) { return std::floor(v); }},
        {"ceil", {}, "", [](double v) { return std::ceil(v); }},
        {"sign", {}, "", [](double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }},
        {"sqrt", {}, "", [](double v) { return std::sqrt(std::fabs(v)); }},
        {"rsqrt", {{"epsilon", 1e-3}}, "", [](double v) { return 1 / std::sqrt(std::fabs(v) + 1e-3); }},
        {"log", {{"epsilon", 1e-3}}, "", [](double v) { return std::log(std::fabs(v) + 1e-3); }},
        {"inverse", {}, "", [](double v) { return 1 / (v + 1e-4); }},
    };
    auto x = randomValues(40, 21);
    for (auto &v : x)
        v *= 3;
    for (const char *dtype : {"fp32", "fp16"}) {
        const bool half = std::string(dtype) == "fp16";
        auto xin = half ? roundHalf(x) : x;
        ModelFolderBuilder m("ios17");
        m.input("x", dtype, {5, 8});
        int id = 0;
        for (const auto &c : cases) {
            std::string input = "x";
            if (std::string(c.op) == "sqrt" || std::string(c.op) == "rsqrt" || std::string(c.op) == "log") {
                input = "ax" + std::to_string(id);
                m.op("abs", {{"x", "x"}}, {input, dtype, {5, 8}});
            }
            std::map<std::string, std::string> args{{"x", input}};
            for (const auto &[k, v] : c.params)
                args[k] = m.literal(dtype, {}, {v});
            if (!c.mode.empty())
                args["mode"] = m.stringLiteral(c.mode);
            m.op(c.op, args, {"y" + std::to_string(id), dtype, {5, 8}});
            m.output("y" + std::to_string(id));
            ++id;
        }
        auto r = runModel(
            m, dir,
            {{"x", makeArray({5, 8}, xin,
                             half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32, 16)}});
        for (std::size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(std::string(dtype) + " " + cases[k].op + " " + cases[k].mode);
            std::vector<float> expected;
            for (float v : xin) {
                double p = v;
                // Parameters are stored in the op's precision.
                expected.push_back(static_cast<float>(cases[k].ref(p)));
            }
            if (half)
                expected = roundHalf(expected);
            expectNear(r.at("y" + std::to_string(k))->toFloatVector(), expected, half ? 4e-3f : 2e-6f);
        }
    }
}

TEST_F(ElementwiseOpsTest, IntegerArithmeticFollowsPythonRounding) {
    ModelFolderBuilder m("ios17");
    m.input("a", "int32", {6});
    m.input("b", "int32", {6});
    m.op("floor_div", {{"x", "a"}, {"y", "b"}}, {"fd", "int32", {6}});
    m.op("mod", {{"x", "a"}, {"y", "b"}}, {"md", "int32", {6}});
    m.op("mul", {{"x", "a"}, {"y", "b"}}, {"ml", "int32", {6}});
    m.op("less_equal", {{"x", "a"}, {"y", "b"}}, {"le", "bool", {6}});
    m.op("cast", {{"x", "le"}, {"dtype", m.constString("i", "int32")}}, {"lei", "int32", {6}});
    m.output("fd").output("md").output("ml").output("lei");
    auto r = runModel(m, dir,
                      {{"a", makeArray({6}, {-7, 7, -7, 7, 5, 3}, MLMultiArrayDataType::Int32)},
                       {"b", makeArray({6}, {2, -3, 3, 2, 0, 3}, MLMultiArrayDataType::Int32)}});
    EXPECT_EQ(r.at("fd")->toFloatVector(), (std::vector<float>{-4, -3, -3, 3, 0, 1}));
    EXPECT_EQ(r.at("md")->toFloatVector(), (std::vector<float>{1, -2, 2, 1, 0, 0}));
    EXPECT_EQ(r.at("ml")->toFloatVector(), (std::vector<float>{-14, -21, -21, 14, 0, 9}));
    EXPECT_EQ(r.at("lei")->toFloatVector(), (std::vector<float>{1, 0, 1, 0, 0, 1}));
}

TEST_F(ElementwiseOpsTest, FloatModAndRoundHalfToEven) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {5});
    m.op("mod", {{"x", "x"}, {"y", m.constFloat("three", "fp32", -3)}}, {"md", "fp32", {5}});
    m.op("round", {{"x", "x"}}, {"rd", "fp32", {5}});
    m.output("md").output("rd");
    auto r = runModel(m, dir, {{"x", makeArray({5}, {0.5f, 1.5f, 2.5f, -7.0f, -0.5f})}});
    EXPECT_EQ(r.at("rd")->toFloatVector(), (std::vector<float>{0, 2, 2, -7, -0.0f}));
    expectNear(r.at("md")->toFloatVector(), {-2.5f, -1.5f, -0.5f, -1, -0.5f}, 1e-6f);
}

// erf and exact gelu through models of both float types, on a run that is no multiple of any vector
// width with the edges of erf's intervals, zeros, a subnormal, infinities and NaN among the values:
// fp32 within two units in the last place of double precision (exact gelu |x| 2^-24 more below zero,
// where 1 + erf cancels), fp16 the rounded reference or a neighbouring half.
TEST_F(ElementwiseOpsTest, ErfAndExactGeluHoldTheirBoundsInBothFloatTypes) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> x = {0.0f,  -0.0f, 1e-40f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                            3.99f, 9.0f};
    for (int k = 1; k <= 16; ++k)
        for (float edge : {0.25f * static_cast<float>(k), 0.25f * static_cast<float>(k) * 1.41421356f})
            x.push_back(k % 2 ? std::nextafter(edge, 0.0f) : -edge);
    for (float v : randomValues(37, 23))
        x.push_back(v * 6.0f);
    x.resize(77);
    const std::vector<int64_t> shape{static_cast<int64_t>(x.size())};
    struct Row {
        const char *op;
        const char *mode;
        double (*reference)(double);
        bool cancelsBelowZero;
    };
    const std::vector<Row> rows = {
        {"erf", "", [](double v) { return std::erf(v); }, false},
        {"gelu", "EXACT", [](double v) { return 0.5 * v * std::erfc(-v / std::sqrt(2.0)); }, true},
    };
    for (const char *dtype : {"fp32", "fp16"}) {
        const bool half = std::string(dtype) == "fp16";
        const std::vector<float> in = half ? roundHalf(x) : x;
        ModelFolderBuilder m("ios17");
        m.input("x", dtype, shape);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::map<std::string, std::string> args{{"x", "x"}};
            if (*rows[k].mode)
                args["mode"] = m.stringLiteral(rows[k].mode);
            m.op(rows[k].op, args, {"y" + std::to_string(k), dtype, shape});
            m.output("y" + std::to_string(k));
        }
        auto r = runModel(
            m, dir,
            {{"x",
              makeArray(shape, in, half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32)}});
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::vector<float> y = r.at("y" + std::to_string(k))->toFloatVector();
            for (std::size_t i = 0; i < in.size(); ++i) {
                const double want = rows[k].reference(in[i]);
                SCOPED_TRACE(std::string(dtype) + " " + rows[k].op + " of " + std::to_string(in[i]));
                if (std::isnan(want) || std::isinf(want)) {
                    EXPECT_TRUE(std::isnan(want) ? std::isnan(y[i]) : y[i] == want);
                } else if (half) {
                    EXPECT_TRUE(halfOrNeighbour(y[i], want)) << y[i] << " for " << want;
                } else {
                    const double slack = rows[k].cancelsBelowZero && in[i] < 0 ? -in[i] * 0x1p-24 : 0.0;
                    EXPECT_LE(std::fabs(y[i] - want), 2 * unitOf(want) + slack) << y[i] << " for " << want;
                }
            }
        }
    }
}
