// Unary ops, activations (all gelu modes), comparisons and integer arithmetic.
#include "CoreMLTestSupport.h"

#include <cmath>
#include <functional>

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
