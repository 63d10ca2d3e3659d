// gru (both reset placements) and rnn against a step loop written from the gate equations.
#include "CoreMLTestSupport.h"

#include <cmath>

using namespace coremltest;
using testsupport::ModelFolderBuilder;

namespace {

class GruRnnOpsTest : public TempDirTest {};

double logistic(double v) {
    return 1.0 / (1.0 + std::exp(-v));
}

// Returns every step's h (processing order) and the last h.
std::vector<float> recurrentRef(bool gru, bool resetAfter, bool reverse, const std::vector<float> &x, int S,
                                int B, int I, int H, const std::vector<float> &wih,
                                const std::vector<float> &whh, const std::vector<float> &bias,
                                const std::vector<float> &inBias, std::vector<float> h) {
    std::vector<float> steps;
    for (int k = 0; k < S; ++k) {
        const int t = reverse ? S - 1 - k : k;
        std::vector<float> next(h.size());
        for (int b = 0; b < B; ++b) {
            auto W = [&](int g, int j) { // W row (g*H + j) . x_t
                double a = 0;
                for (int i = 0; i < I; ++i)
                    a += double(wih[static_cast<std::size_t>((g * H + j) * I + i)]) *
                         x[static_cast<std::size_t>((t * B + b) * I + i)];
                return a;
            };
            auto R = [&](int g, int j, const std::vector<double> &scale) {
                double a = 0;
                for (int m = 0; m < H; ++m)
                    a += double(whh[static_cast<std::size_t>((g * H + j) * H + m)]) *
                         scale[static_cast<std::size_t>(m)] * h[static_cast<std::size_t>(b * H + m)];
                return a;
            };
            const std::vector<double> ones(static_cast<std::size_t>(H), 1.0);
            auto bb = [&](const std::vector<float> &v, int g, int j) {
                return v.empty() ? 0.0 : double(v[static_cast<std::size_t>(g * H + j)]);
            };
            if (!gru) {
                for (int j = 0; j < H; ++j)
                    next[static_cast<std::size_t>(b * H + j)] =
                        static_cast<float>(std::tanh(W(0, j) + R(0, j, ones) + bb(bias, 0, j)));
                continue;
            }
            std::vector<double> r(static_cast<std::size_t>(H)), z(static_cast<std::size_t>(H));
            for (int j = 0; j < H; ++j) {
                r[static_cast<std::size_t>(j)] =
                    logistic(W(0, j) + R(0, j, ones) + bb(bias, 0, j) + bb(inBias, 0, j));
                z[static_cast<std::size_t>(j)] =
                    logistic(W(2, j) + R(2, j, ones) + bb(bias, 2, j) + bb(inBias, 2, j));
            }
            for (int j = 0; j < H; ++j) {
                const double o =
                    resetAfter ? std::tanh(W(1, j) + bb(inBias, 1, j) +
                                           r[static_cast<std::size_t>(j)] * (R(1, j, ones) + bb(bias, 1, j)))
                               : std::tanh(W(1, j) + R(1, j, r) + bb(bias, 1, j) + bb(inBias, 1, j));
                const double zj = z[static_cast<std::size_t>(j)];
                next[static_cast<std::size_t>(b * H + j)] =
                    static_cast<float>((1 - zj) * o + zj * h[static_cast<std::size_t>(b * H + j)]);
            }
        }
        h = next;
        steps.insert(steps.end(), h.begin(), h.end());
    }
    return steps;
}

} // namespace

TEST_F(GruRnnOpsTest, StepsMatchTheGateEquations) {
    struct Case {
        std::string op, opset;
        bool resetAfter, reverse, sequence, inputBias;
    };
    const Case cases[] = {
        {"gru", "ios17", false, false, true, false}, {"gru", "ios17", false, true, true, false},
        {"gru", "ios18", true, false, false, true},  {"gru", "ios18", false, false, true, true},
        {"rnn", "ios17", false, false, true, false}, {"rnn", "ios17", false, true, false, false},
    };
    const int S = 4, B = 2, I = 3, H = 5;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op + (c.resetAfter ? " reset_after" : "") + (c.reverse ? " reverse" : "") +
                     (c.inputBias ? " input_bias" : ""));
        const int G = c.op == "gru" ? 3 : 1;
        const auto x = randomValues(S * B * I, 1), wih = randomValues(static_cast<std::size_t>(G * H * I), 2),
                   whh = randomValues(static_cast<std::size_t>(G * H * H), 3),
                   bias = randomValues(static_cast<std::size_t>(G * H), 4), h0 = randomValues(B * H, 5);
        const auto inBias =
            c.inputBias ? randomValues(static_cast<std::size_t>(G * H), 6) : std::vector<float>{};
        auto steps =
            recurrentRef(c.op == "gru", c.resetAfter, c.reverse, x, S, B, I, H, wih, whh, bias, inBias, h0);
        ModelFolderBuilder m(c.opset);
        m.input("x", "fp32", {S, B, I});
        m.input("h0", "fp32", {B, H});
        std::map<std::string, std::string> args{
            {"x", "x"},
            {"initial_h", "h0"},
            {"weight_ih", m.constant("wih", "fp32", {G * H, I}, toDouble(wih))},
            {"weight_hh", m.constant("whh", "fp32", {G * H, H}, toDouble(whh))},
            {"bias", m.constant("b", "fp32", {G * H}, toDouble(bias))},
            {"direction", m.constString("dir", c.reverse ? "reverse" : "forward")},
            {"output_sequence", m.constBool("seq", c.sequence)}};
        if (c.resetAfter)
            args["reset_after"] = m.constBool("ra", true);
        if (c.inputBias)
            args["input_bias"] = m.constant("ib", "fp32", {G * H}, toDouble(inBias));
        const int rows = c.sequence ? S : 1;
        m.op(c.op, args,
             std::vector<ModelFolderBuilder::Var>{{"y", "fp32", {rows, B, H}}, {"hn", "fp32", {B, H}}});
        m.output("y");
        m.output("hn");
        auto r = runModel(m, dir, {{"x", makeArray({S, B, I}, x)}, {"h0", makeArray({B, H}, h0)}});
        const std::vector<float> last(steps.end() - B * H, steps.end());
        expectNear(r.at("y")->toFloatVector(), c.sequence ? steps : last, 1e-5f);
        expectNear(r.at("hn")->toFloatVector(), last, 1e-5f);
    }
}
