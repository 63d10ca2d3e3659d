// lstm against a direct step loop; weight decompression ops; unsupported operations.
#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"

#include <cmath>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class RecurrentOpsTest : public TempDirTest {};

double sig(double v) {
    return 1 / (1 + std::exp(-v));
}

// One direction, gates ifoz; returns per-step h in processing order and final h/c.
void lstmRef(const std::vector<float> &x, int S, int B, int I, int H, const std::vector<float> &wih,
             const std::vector<float> &whh, const std::vector<float> &bias, const std::vector<float> &peep,
             bool reverse, std::vector<std::vector<double>> &steps, std::vector<double> &h,
             std::vector<double> &c) {
    h.assign(B * H, 0.0);
    c.assign(B * H, 0.0);
    for (int b = 0; b < B; ++b)
        for (int j = 0; j < H; ++j) {
            h[b * H + j] = 0.1 * (j + 1) - 0.05 * b; // initial states used by the test
            c[b * H + j] = -0.2 * (j + 1) + 0.1 * b;
        }
    steps.clear();
    for (int k = 0; k < S; ++k) {
        const int t = reverse ? S - 1 - k : k;
        std::vector<double> hn(B * H), cn(B * H);
        for (int b = 0; b < B; ++b)
            for (int j = 0; j < H; ++j) {
                double g[4];
                for (int q = 0; q < 4; ++q) {
                    double s = bias.empty() ? 0 : bias[q * H + j];
                    for (int i = 0; i < I; ++i)
                        s += double(wih[(q * H + j) * I + i]) * x[(t * B + b) * I + i];
                    for (int i = 0; i < H; ++i)
                        s += double(whh[(q * H + j) * H + i]) * h[b * H + i];
                    g[q] = s;
                }
                const double pi = peep.empty() ? 0 : peep[j], pf = peep.empty() ? 0 : peep[H + j],
                             po = peep.empty() ? 0 : peep[2 * H + j];
                const double ig = sig(g[0] + pi * c[b * H + j]), fg = sig(g[1] + pf * c[b * H + j]);
                const double z = std::tanh(g[3]);
                const double cc = fg * c[b * H + j] + ig * z;
                const double og = sig(g[2] + po * cc);
                cn[b * H + j] = cc;
                hn[b * H + j] = og * std::tanh(cc);
            }
        h = hn;
        c = cn;
        steps.push_back(h);
    }
}

} // namespace

TEST_F(RecurrentOpsTest, LstmDirectionsMatchAStepLoop) {
    const int S = 4, B = 2, I = 3, H = 5;
    auto x = randomValues(S * B * I, 30);
    for (const char *direction : {"forward", "reverse", "bidirectional"}) {
        for (bool sequence : {true, false}) {
            SCOPED_TRACE(std::string(direction) + (sequence ? " sequence" : " last"));
            const bool bi = std::string(direction) == "bidirectional";
            const int D = bi ? 2 : 1;
            auto wih = randomValues(4 * H * I, 31), whh = randomValues(4 * H * H, 32),
                 bias = randomValues(4 * H, 33), peep = randomValues(3 * H, 34);
            auto wihB = randomValues(4 * H * I, 35), whhB = randomValues(4 * H * H, 36),
                 biasB = randomValues(4 * H, 37);
            std::vector<double> h0, c0;
            for (int b = 0; b < B; ++b)
                for (int d = 0; d < D; ++d)
                    for (int j = 0; j < H; ++j) {
                        h0.push_back(0.1 * (j + 1) - 0.05 * b);
                        c0.push_back(-0.2 * (j + 1) + 0.1 * b);
                    }
            ModelFolderBuilder m("ios17");
            m.input("x", "fp32", {S, B, I});
            std::map<std::string, std::string> args{
                {"x", "x"},
                {"initial_h", m.constant("h0", "fp32", {B, D * H}, h0)},
                {"initial_c", m.constant("c0", "fp32", {B, D * H}, c0)},
                {"weight_ih", m.constant("wih", "fp32", {4 * H, I}, toDouble(wih))},
                {"weight_hh", m.constant("whh", "fp32", {4 * H, H}, toDouble(whh))},
                {"bias", m.constant("b", "fp32", {4 * H}, toDouble(bias))},
                {"direction", m.constString("dir", direction)},
                {"output_sequence", m.constBool("seq", sequence)},
                {"recurrent_activation", m.constString("ra", "sigmoid")},
                {"cell_activation", m.constString("ca", "tanh")},
                {"activation", m.constString("a", "tanh")}};
            if (!bi)
                args["peephole"] = m.constant("p", "fp32", {3 * H}, toDouble(peep));
            if (bi) {
                args["weight_ih_back"] = m.constant("wihb", "fp32", {4 * H, I}, toDouble(wihB));
                args["weight_hh_back"] = m.constant("whhb", "fp32", {4 * H, H}, toDouble(whhB));
                args["bias_back"] = m.constant("bb", "fp32", {4 * H}, toDouble(biasB));
            }
            const int rows = sequence ? S : 1;
            m.op("lstm", args,
                 {{"out", "fp32", {rows, B, D * H}}, {"hn", "fp32", {B, D * H}}, {"cn", "fp32", {B, D * H}}});
            m.output("out").output("hn").output("cn");
            auto r = runModel(m, dir, {{"x", makeArray({S, B, I}, x)}});

            std::vector<std::vector<double>> stepsF, stepsB;
            std::vector<double> hF, cF, hB, cB;
            lstmRef(x, S, B, I, H, wih, whh, bias, bi ? std::vector<float>{} : peep,
                    std::string(direction) == "reverse", stepsF, hF, cF);
            if (bi)
                lstmRef(x, S, B, I, H, wihB, whhB, biasB, {}, true, stepsB, hB, cB);
            std::vector<float> out, hn, cn;
            for (int row = 0; row < rows; ++row)
                for (int b = 0; b < B; ++b) {
                    const auto &f = stepsF[sequence ? row : S - 1];
                    for (int j = 0; j < H; ++j)
                        out.push_back(static_cast<float>(f[b * H + j]));
                    if (bi) {
                        // The backward half is aligned to input time.
                        const auto &bk = stepsB[sequence ? S - 1 - row : S - 1];
                        for (int j = 0; j < H; ++j)
                            out.push_back(static_cast<float>(bk[b * H + j]));
                    }
                }
            for (int b = 0; b < B; ++b) {
                for (int j = 0; j < H; ++j)
                    hn.push_back(static_cast<float>(hF[b * H + j])),
                        cn.push_back(static_cast<float>(cF[b * H + j]));
                if (bi)
                    for (int j = 0; j < H; ++j)
                        hn.push_back(static_cast<float>(hB[b * H + j])),
                            cn.push_back(static_cast<float>(cB[b * H + j]));
            }
            expectNear(r.at("out")->toFloatVector(), out, 1e-5f);
            expectNear(r.at("hn")->toFloatVector(), hn, 1e-5f);
            expectNear(r.at("cn")->toFloatVector(), cn, 1e-5f);
        }
    }
}

TEST_F(RecurrentOpsTest, AffineDequantizeAndPalettesFoldAtLoad) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {1, 4});
    // int8 weights [3, 4] with per-output-channel scale and zero point (attribute form).
    const std::vector<double> q{-128, -1, 0, 127, 5, 6, 7, 8, 10, 20, 30, 40};
    const std::string qd = m.blobLiteral("int8", {3, 4}, q);
    m.line(m.type("fp16", {3, 4}) + " wq = constexpr_affine_dequantize()[axis = " +
           m.literal("int32", {}, {0}) + ", name = " + m.stringLiteral("wq") + ", quantized_data = " + qd +
           ", scale = " + m.literal("fp16", {3}, {0.5, 0.25, 2}) +
           ", zero_point = " + m.literal("int8", {3}, {0, 4, -10}) + "];");
    // 2-bit palette over [2, 4] (older form: packed uint8 indices, flat lut, shape).
    const std::vector<int> idx{0, 3, 2, 1, 3, 3, 0, 1};
    std::vector<double> packed(2, 0);
    for (int i = 0; i < 8; ++i)
        packed[i / 4] += idx[i] << (2 * (i % 4));
    m.line(m.type("fp32", {2, 4}) + " wp = constexpr_lut_to_dense()[indices = " +
           m.literal("uint8", {2}, packed) + ", lut = " + m.literal("fp32", {4}, {-1, 0.5, 2, 4}) +
           ", name = " + m.stringLiteral("wp") + ", shape = " + m.literal("uint32", {2}, {2, 4}) + "];");
    m.op("linear", {{"x", "x"}, {"weight", "wq"}}, {"yq", "fp32", {1, 3}});
    m.op("linear", {{"x", "x"}, {"weight", "wp"}}, {"yp", "fp32", {1, 2}});
    m.output("yq").output("yp");
    const std::vector<float> x{1, -2, 0.5f, 3};
    auto r = runModel(m, dir, {{"x", makeArray({1, 4}, x)}});
    const double scale[3] = {0.5, 0.25, 2}, zero[3] = {0, 4, -10};
    std::vector<float> yq, yp;
    for (int o = 0; o < 3; ++o) {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += roundHalf({static_cast<float>(scale[o] * (q[o * 4 + i] - zero[o]))})[0] * x[i];
        yq.push_back(static_cast<float>(s));
    }
    const float lut[4] = {-1, 0.5f, 2, 4};
    for (int o = 0; o < 2; ++o) {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += lut[idx[o * 4 + i]] * x[i];
        yp.push_back(static_cast<float>(s));
    }
    expectNear(r.at("yq")->toFloatVector(), yq, 1e-5f);
    expectNear(r.at("yp")->toFloatVector(), yp, 1e-6f);
}

TEST_F(RecurrentOpsTest, GroupedPaletteWithSubByteBlobIndices) {
    // ios18 form: uint4 indices [2, 2] in the blob, two palettes split along dim 0.
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {1, 2});
    const std::string indices = m.blobLiteral("uint4", {2, 2}, {1, 15, 0, 2});
    std::vector<double> lut(2 * 16);
    for (int g = 0; g < 2; ++g)
        for (int p = 0; p < 16; ++p)
            lut[g * 16 + p] = (g + 1) * 10 + p;
    m.line(m.type("fp32", {2, 2}) + " w = constexpr_lut_to_dense(indices = " + indices +
           ", lut = " + m.literal("fp32", {2, 1, 16, 1}, lut) + ")[name = " + m.stringLiteral("w") + "];");
    m.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", {1, 2}});
    m.output("y");
    auto r = runModel(m, dir, {{"x", makeArray({1, 2}, {1, 100})}});
    // Row 0 uses palette 0 (10 + index), row 1 palette 1 (20 + index).
    EXPECT_EQ(r.at("y")->toFloatVector(), (std::vector<float>{11 + 2500, 20 + 2200}));
}

TEST_F(RecurrentOpsTest, UnsupportedOperationFailsTheLoadWithItsOwnError) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2});
    m.op("non_maximum_suppression_v9", {{"x", "x"}}, {"y", "fp32", {2}});
    m.output("y");
    try {
        platform::coreml::MLModel::load(m.write(dir, "Unsupported"));
        ADD_FAILURE();
    } catch (const platform::coreml::MLUnsupportedModelError &e) {
        EXPECT_NE(std::string(e.what()).find("non_maximum_suppression_v9"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("ios17"), std::string::npos);
    }
    ModelFolderBuilder old("ios14");
    old.input("x", "fp32", {2});
    old.output("x");
    EXPECT_THROW(platform::coreml::MLModel::load(old.write(dir, "OldOpset")),
                 platform::coreml::MLUnsupportedModelError);
}

TEST_F(RecurrentOpsTest, LargeQuantizedWeightsDecodeInPiecesAndStayReadableByOtherOps) {
    // Consts over several read pieces: int8 dequantised blockwise at load and also read whole by a
    // cast; int4 whose count is not a multiple of 8 (the last byte is padded).
    constexpr int64_t kRows = 3, kCols = 70001;
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {1, kCols});
    std::vector<double> q(static_cast<std::size_t>(kRows * kCols));
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = static_cast<double>(static_cast<int>((i * 7 + i / 5) % 16) - 8);
    const std::vector<double> scale{0.5, -0.25, 2}, offset{1, -3, 0};
    const std::string s = m.constant("s", "fp32", {kRows, 1}, scale),
                      o = m.constant("o", "fp32", {kRows, 1}, offset);
    const std::string q8 = m.constant("q8", "int8", {kRows, kCols}, q);
    const std::string q4 = m.constant("q4", "int4", {kRows, kCols}, q);
    for (const std::string &name : {q8, q4}) {
        m.op("constexpr_blockwise_shift_scale", {{"data", name}, {"scale", s}, {"offset", o}},
             {"w" + name, "fp32", {kRows, kCols}});
        m.op("linear", {{"x", "x"}, {"weight", "w" + name}}, {"y" + name, "fp32", {1, kRows}});
        m.output("y" + name);
    }
    m.op("cast", {{"x", q8}, {"dtype", m.constString("to", "fp32")}}, {"qf", "fp32", {kRows, kCols}});
    m.op("reduce_sum",
         {{"x", "qf"}, {"axes", m.constInts("ax", {1})}, {"keep_dims", m.constBool("kd", false)}},
         {"qs", "fp32", {kRows}});
    m.output("qs");
    std::vector<float> x(static_cast<std::size_t>(kCols));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>((i % 11) * 0.01 - 0.05);
    auto r = runModel(m, dir, {{"x", makeArray({1, kCols}, x)}});
    std::vector<float> y, qs;
    for (int64_t row = 0; row < kRows; ++row) {
        double dot = 0, sum = 0;
        for (int64_t i = 0; i < kCols; ++i) {
            const double v = q[static_cast<std::size_t>(row * kCols + i)];
            dot +=
                static_cast<float>(scale[row] * (v - offset[row])) * double(x[static_cast<std::size_t>(i)]);
            sum += v;
        }
        y.push_back(static_cast<float>(dot));
        qs.push_back(static_cast<float>(sum));
    }
    expectNear(r.at("y" + q8)->toFloatVector(), y, 1e-2f);
    expectNear(r.at("y" + q4)->toFloatVector(), y, 1e-2f);
    EXPECT_EQ(r.at("qs")->toFloatVector(), qs);
}
