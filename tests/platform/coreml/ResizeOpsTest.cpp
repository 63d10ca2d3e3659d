// Resizing ops against a per-pixel reference of the sampling grids.
#include "CoreMLTestSupport.h"

#include <algorithm>
#include <cmath>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class ResizeOpsTest : public TempDirTest {};

// Input coordinate of output index i for a grid mode (before clamping).
double grid(const std::string &mode, int64_t i, int64_t in, int64_t out) {
    const double di = double(i), xi = double(in), xo = double(out);
    if (mode == "STRICT_ALIGN_CORNERS")
        return out == 1 ? 0 : di * (xi - 1) / (xo - 1);
    if (mode == "ALIGN_CORNERS")
        return out == 1 ? (xi - 1) / 2 : di * (xi - 1) / (xo - 1);
    if (mode == "OFFSET_CORNERS")
        return std::max(1.0, xi - 1) / xo / 2 + di * std::max(1.0, xi - 1) / xo;
    if (mode == "UNALIGN_CORNERS")
        return (di + 0.5) * xi / xo - 0.5;
    return di * xi / xo; // DEFAULT
}

// Bilinear (or nearest: floor of `nearest(i)`) sampling of [P, H, W] planes.
std::vector<float> sample(const std::vector<float> &x, int64_t P, int64_t H, int64_t W, int64_t H2,
                          int64_t W2, const std::string &mode, bool nearest, double sh = 0, double sw = 0) {
    std::vector<float> out;
    for (int64_t p = 0; p < P; ++p)
        for (int64_t i = 0; i < H2; ++i)
            for (int64_t j = 0; j < W2; ++j) {
                auto at = [&](int64_t h, int64_t w) {
                    return double(x[static_cast<std::size_t>((p * H + h) * W + w)]);
                };
                if (nearest) {
                    const double gh = sh ? i / sh : double(i) * H / H2, gw = sw ? j / sw : double(j) * W / W2;
                    out.push_back(static_cast<float>(
                        at(std::min<int64_t>(int64_t(gh), H - 1), std::min<int64_t>(int64_t(gw), W - 1))));
                    continue;
                }
                const double gh = std::clamp(grid(mode, i, H, H2), 0.0, double(H - 1)),
                             gw = std::clamp(grid(mode, j, W, W2), 0.0, double(W - 1));
                const int64_t h0 = int64_t(gh), w0 = int64_t(gw), h1 = std::min(h0 + 1, H - 1),
                              w1 = std::min(w0 + 1, W - 1);
                const double fh = gh - h0, fw = gw - w0;
                const double top = at(h0, w0) + (at(h0, w1) - at(h0, w0)) * fw;
                const double bottom = at(h1, w0) + (at(h1, w1) - at(h1, w0)) * fw;
                out.push_back(static_cast<float>(top + (bottom - top) * fh));
            }
    return out;
}

} // namespace

TEST_F(ResizeOpsTest, BilinearSamplingModes) {
    const std::vector<int64_t> shape{1, 2, 3, 4};
    const auto x = randomValues(24, 9);
    for (const char *mode :
         {"DEFAULT", "STRICT_ALIGN_CORNERS", "ALIGN_CORNERS", "OFFSET_CORNERS", "UNALIGN_CORNERS"}) {
        for (auto [th, tw] : {std::pair<int64_t, int64_t>{5, 7}, {2, 1}, {1, 3}}) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(th) + "x" + std::to_string(tw));
            ModelFolderBuilder m("ios17");
            m.input("x", "fp32", shape);
            m.op("resize_bilinear",
                 {{"x", "x"},
                  {"target_size_height", m.constInt("th", th)},
                  {"target_size_width", m.constInt("tw", tw)},
                  {"sampling_mode", m.constString("sm", mode)}},
                 {"y", "fp32", {1, 2, th, tw}});
            // The same through the generic resize op with a runtime-free shape.
            m.op("resize",
                 {{"x", "x"},
                  {"shape", m.constInts("s", {th, tw})},
                  {"resized_dims", m.constant("rd", "uint32", {}, {2})},
                  {"sampling_mode", m.constString("sm2", mode)}},
                 {"z", "fp32", {1, 2, th, tw}});
            m.output("y");
            m.output("z");
            auto r = runModel(m, dir, {{"x", makeArray(shape, x)}});
            const auto expected = sample(x, 2, 3, 4, th, tw, mode, false);
            expectNear(r.at("y")->toFloatVector(), expected, 1e-5f);
            expectNear(r.at("z")->toFloatVector(), expected, 1e-5f);
        }
    }
}

TEST_F(ResizeOpsTest, UpsampleNearestAndCrop) {
    const std::vector<int64_t> shape{2, 3, 4};
    const auto x = randomValues(24, 10);
    for (const char *dtype : {"fp32", "fp16"}) {
        SCOPED_TRACE(dtype);
        const bool half = std::string(dtype) == "fp16";
        const auto in = half ? roundHalf(x) : x;
        const auto type = half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32;
        ModelFolderBuilder m("ios17");
        m.input("x", dtype, shape);
        m.op("upsample_nearest_neighbor",
             {{"x", "x"},
              {"scale_factor_height", m.constInt("sh", 2)},
              {"scale_factor_width", m.constFloat("sw", "fp32", 1.5)}},
             {"u", dtype, {2, 6, 6}});
        m.op("upsample_bilinear",
             {{"x", "x"},
              {"scale_factor_height", m.constInt("bh", 2)},
              {"scale_factor_width", m.constInt("bw", 2)},
              {"align_corners", m.constBool("ac", false)}},
             {"b", dtype, {2, 6, 8}});
        m.op("upsample_bilinear",
             {{"x", "x"},
              {"scale_factor_height", m.constInt("ch", 2)},
              {"scale_factor_width", m.constInt("cw", 2)}},
             {"c", dtype, {2, 6, 8}});
        m.op("resize_nearest_neighbor",
             {{"x", "x"},
              {"target_size_height", m.constInt("nh", 2)},
              {"target_size_width", m.constInt("nw", 7)}},
             {"n", dtype, {2, 2, 7}});
        m.op("crop",
             {{"x", "x"},
              {"crop_height", m.constInts("cr", {1, 0})},
              {"crop_width", m.constInts("cc", {1, 2})}},
             {"k", dtype, {2, 2, 1}});
        for (const char *o : {"u", "b", "c", "n", "k"})
            m.output(o);
        auto r = runModel(m, dir, {{"x", makeArray(shape, in, type)}});
        auto round = [&](std::vector<float> v) { return half ? roundHalf(v) : v; };
        const float tol = half ? 2e-3f : 1e-5f;
        expectNear(r.at("u")->toFloatVector(), round(sample(in, 2, 3, 4, 6, 6, "", true, 2, 1.5)), tol);
        expectNear(r.at("b")->toFloatVector(), round(sample(in, 2, 3, 4, 6, 8, "UNALIGN_CORNERS", false)),
                   tol);
        expectNear(r.at("c")->toFloatVector(),
                   round(sample(in, 2, 3, 4, 6, 8, "STRICT_ALIGN_CORNERS", false)), tol);
        expectNear(r.at("n")->toFloatVector(), round(sample(in, 2, 3, 4, 2, 7, "", true)), tol);
        expectNear(r.at("k")->toFloatVector(), {in[5], in[9], in[17], in[21]}, 0);
    }
}

TEST_F(ResizeOpsTest, CropResizeSamplesInsideEachBox) {
    // x [2, 1, 4, 5] holds its flat index; aligned corners put whole pixels on the box grid.
    std::vector<float> x(40);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = static_cast<float>(k);
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 1, 4, 5});
    m.op("crop_resize",
         {{"x", "x"},
          {"boxes", m.constant("b", "fp32", {3, 4}, {1, 1, 3, 3, 0, 0, 3, 4, 2, 3, 4, 5})},
          {"box_indices", m.constInts("bi", {1, 0, 0})},
          {"target_height", m.constInt("th", 3)},
          {"target_width", m.constInt("tw", 3)},
          {"sampling_mode", m.constString("sm", "ALIGN_CORNERS")},
          {"pad_value", m.constFloat("pv", "fp32", -1)}},
         {"y", "fp32", {3, 1, 3, 3}});
    m.output("y");
    auto r = runModel(m, dir, {{"x", makeArray({2, 1, 4, 5}, x)}});
    std::vector<float> expected;
    // Box 0 (image 1): rows 1..3, cols 1..3.
    for (int h = 1; h <= 3; ++h)
        for (int w = 1; w <= 3; ++w)
            expected.push_back(static_cast<float>(20 + h * 5 + w));
    // Box 1 (image 0): rows 0, 1.5, 3 and cols 0, 2, 4.
    for (double h : {0.0, 1.5, 3.0})
        for (int w : {0, 2, 4})
            expected.push_back(static_cast<float>(h * 5 + w));
    // Box 2 reaches past the image: rows 2, 3, 4(out), cols 3, 4, 5(out).
    for (int h : {2, 3, 4})
        for (int w : {3, 4, 5})
            expected.push_back(h > 3 || w > 4 ? -1.0f : static_cast<float>(h * 5 + w));
    expectNear(r.at("y")->toFloatVector(), expected, 1e-5f);
}
