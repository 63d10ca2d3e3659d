// resample (grid sampling) against a per-point reference, and affine against known transforms.
#include "CoreMLTestSupport.h"

#include <algorithm>
#include <cmath>

using namespace coremltest;
using testsupport::ModelFolderBuilder;

namespace {

class SamplingOpsTest : public TempDirTest {};

struct SamplingCase {
    std::string sampling, padding, coords;
    bool align;
};

double toPixel(const SamplingCase &c, double v, int64_t n) {
    if (c.coords == "normalized_minus_one_to_one")
        return c.align ? (v + 1) / 2 * (n - 1) : ((v + 1) * n - 1) / 2;
    if (c.coords == "normalized_zero_to_one")
        return c.align ? v * (n - 1) : v * n - 0.5;
    return v;
}

} // namespace

TEST_F(SamplingOpsTest, ResampleMatchesPointSampling) {
    const int64_t B = 2, C = 2, H = 3, W = 4, H2 = 2, W2 = 5;
    const auto x = randomValues(B * C * H * W, 3);
    // Grid points in [-1.3, 1.3): some fall outside the image.
    auto grid = randomValues(B * H2 * W2 * 2, 4);
    for (auto &g : grid)
        g *= 1.3f;
    const SamplingCase cases[] = {
        {"bilinear", "constant", "normalized_minus_one_to_one", true},
        {"bilinear", "constant", "normalized_minus_one_to_one", false},
        {"nearest", "constant", "normalized_zero_to_one", false},
        {"bilinear", "border", "normalized_minus_one_to_one", false},
        {"bilinear", "constant", "unnormalized", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sampling + " " + c.padding + " " + c.coords + (c.align ? " align" : ""));
        std::vector<float> g = grid;
        if (c.coords == "unnormalized")
            for (std::size_t k = 0; k < g.size(); ++k)
                g[k] = (g[k] + 1) * (k % 2 ? 1.5f : 2.0f); // roughly inside [0, W) / [0, H)
        const float padValue = 0.5f;
        std::vector<float> expected(static_cast<std::size_t>(B * C * H2 * W2));
        for (int64_t b = 0; b < B; ++b)
            for (int64_t i = 0; i < H2 * W2; ++i) {
                double px = toPixel(c, g[static_cast<std::size_t>((b * H2 * W2 + i) * 2)], W);
                double py = toPixel(c, g[static_cast<std::size_t>((b * H2 * W2 + i) * 2 + 1)], H);
                if (c.padding == "border") {
                    px = std::clamp(px, 0.0, double(W - 1));
                    py = std::clamp(py, 0.0, double(H - 1));
                }
                for (int64_t ch = 0; ch < C; ++ch) {
                    auto at = [&](int64_t h, int64_t w) -> double {
                        if (h < 0 || h >= H || w < 0 || w >= W)
                            return padValue;
                        return x[static_cast<std::size_t>(((b * C + ch) * H + h) * W + w)];
                    };
                    double v;
                    if (c.sampling == "nearest") {
                        v = at(std::llround(std::nearbyint(py)), std::llround(std::nearbyint(px)));
                    } else {
                        const int64_t w0 = int64_t(std::floor(px)), h0 = int64_t(std::floor(py));
                        const double fx = px - w0, fy = py - h0;
                        v = (at(h0, w0) * (1 - fx) + at(h0, w0 + 1) * fx) * (1 - fy) +
                            (at(h0 + 1, w0) * (1 - fx) + at(h0 + 1, w0 + 1) * fx) * fy;
                    }
                    expected[static_cast<std::size_t>((b * C + ch) * H2 * W2 + i)] = static_cast<float>(v);
                }
            }
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {B, C, H, W});
        m.input("g", "fp32", {B, H2, W2, 2});
        m.op("resample",
             {{"x", "x"},
              {"coordinates", "g"},
              {"sampling_mode", m.constString("sm", c.sampling)},
              {"padding_mode", m.constString("pm", c.padding)},
              {"padding_value", m.constFloat("pv", "fp32", padValue)},
              {"coordinates_mode", m.constString("cm", c.coords)},
              {"align_corners", m.constBool("ac", c.align)}},
             {"y", "fp32", {B, C, H2, W2}});
        m.output("y");
        auto r = runModel(m, dir, {{"x", makeArray({B, C, H, W}, x)}, {"g", makeArray({B, H2, W2, 2}, g)}});
        expectNear(r.at("y")->toFloatVector(), expected, 1e-5f);
    }
}

TEST_F(SamplingOpsTest, AffineIdentityAndShift) {
    const auto x = randomValues(2 * 3 * 4, 8);
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift" : "identity");
        // Shifting the sampling grid by one pixel to the right moves content left, zero filling.
        const double dx = shift ? 2.0 / 3.0 : 0.0;
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {1, 2, 3, 4});
        m.op("affine",
             {{"x", "x"},
              {"transform_matrix", m.constant("t", "fp32", {1, 6}, {1, 0, dx, 0, 1, 0})},
              {"output_height", m.constInt("oh", 3)},
              {"output_width", m.constInt("ow", 4)},
              {"sampling_mode", m.constString("sm", "bilinear")},
              {"padding_mode", m.constString("pm", "constant")},
              {"padding_value", m.constFloat("pv", "fp32", 0)},
              {"coordinates_mode", m.constString("cm", "normalized_minus_one_to_one")},
              {"align_corners", m.constBool("ac", true)}},
             {"y", "fp32", {1, 2, 3, 4}});
        m.output("y");
        auto r = runModel(m, dir, {{"x", makeArray({1, 2, 3, 4}, x)}});
        std::vector<float> expected;
        for (std::size_t k = 0; k < x.size(); ++k)
            expected.push_back(!shift ? x[k] : (k % 4 == 3 ? 0.0f : x[k + 1]));
        expectNear(r.at("y")->toFloatVector(), expected, 1e-5f);
    }
}
