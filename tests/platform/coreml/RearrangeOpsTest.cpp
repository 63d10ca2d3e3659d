// Rearrangement ops (reverse, windows, block moves, ...) against index formulas written out here.
#include "CoreMLTestSupport.h"

#include <functional>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class RearrangeOpsTest : public TempDirTest {};

using RearrangeIndex = std::vector<int64_t>;

RearrangeIndex unravel(int64_t k, const RearrangeIndex &shape) {
    RearrangeIndex idx(shape.size());
    for (std::size_t d = shape.size(); d-- > 0;) {
        idx[d] = k % shape[d];
        k /= shape[d];
    }
    return idx;
}

int64_t ravel(const RearrangeIndex &idx, const RearrangeIndex &shape) {
    int64_t k = 0;
    for (std::size_t d = 0; d < shape.size(); ++d)
        k = k * shape[d] + idx[d];
    return k;
}

struct RearrangeCase {
    std::string label, op;
    RearrangeIndex x, y;
    // Builds the arguments other than x.
    std::function<std::map<std::string, std::string>(ModelFolderBuilder &)> args;
    // Input flat index for output index (-1 = zero).
    std::function<int64_t(const RearrangeIndex &)> source;
};

} // namespace

TEST_F(RearrangeOpsTest, MatchesIndexFormulas) {
    const RearrangeCase cases[] = {
        {"reverse two axes",
         "reverse",
         {2, 3, 4},
         {2, 3, 4},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{{"axes", m.constInts("a", {0, -1})}};
         },
         [](const RearrangeIndex &o) {
             return ravel({1 - o[0], o[1], 3 - o[2]}, {2, 3, 4});
         }},
        {"reverse all",
         "reverse",
         {3, 2},
         {3, 2},
         [](ModelFolderBuilder &) { return std::map<std::string, std::string>{}; },
         [](const RearrangeIndex &o) {
             return ravel({2 - o[0], 1 - o[1]}, {3, 2});
         }},
        {"sliding windows",
         "sliding_windows",
         {2, 9},
         {2, 3, 4},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{
                 {"axis", m.constInt("a", -1)}, {"size", m.constInt("s", 4)}, {"stride", m.constInt("t", 2)}};
         },
         [](const RearrangeIndex &o) {
             return ravel({o[0], o[1] * 2 + o[2]}, {2, 9});
         }},
        {"sliding windows axis 0",
         "sliding_windows",
         {5, 2},
         {3, 3, 2},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{{"axis", m.constInt("a", 0)},
                                                       {"size", m.constInt("s", 3)}};
         },
         [](const RearrangeIndex &o) {
             return ravel({o[0] + o[1], o[2]}, {5, 2});
         }},
        {"flatten2d negative axis",
         "flatten2d",
         {2, 3, 4},
         {6, 4},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{{"axis", m.constInt("a", -1)}};
         },
         [](const RearrangeIndex &o) { return o[0] * 4 + o[1]; }},
        {"depth_to_space",
         "depth_to_space",
         {1, 8, 2, 3},
         {1, 2, 4, 6},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{{"block_size", m.constInt("b", 2)}};
         },
         [](const RearrangeIndex &o) {
             const int64_t i = o[2] % 2, j = o[3] % 2;
             return ravel({o[0], (i * 2 + j) * 2 + o[1], o[2] / 2, o[3] / 2}, {1, 8, 2, 3});
         }},
        {"space_to_depth",
         "space_to_depth",
         {2, 2, 4, 6},
         {2, 8, 2, 3},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{{"block_size", m.constInt("b", 2)}};
         },
         [](const RearrangeIndex &o) {
             const int64_t c = o[1] % 2, ij = o[1] / 2, i = ij / 2, j = ij % 2;
             return ravel({o[0], c, o[2] * 2 + i, o[3] * 2 + j}, {2, 2, 4, 6});
         }},
        {"pixel_shuffle",
         "pixel_shuffle",
         {1, 18, 2, 2},
         {1, 2, 6, 6},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{{"upscale_factor", m.constInt("f", 3)}};
         },
         [](const RearrangeIndex &o) {
             const int64_t i = o[2] % 3, j = o[3] % 3;
             return ravel({o[0], o[1] * 9 + i * 3 + j, o[2] / 3, o[3] / 3}, {1, 18, 2, 2});
         }},
        {"pixel_unshuffle",
         "pixel_unshuffle",
         {1, 2, 4, 2},
         {1, 8, 2, 1},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{
                 {"downscale_factor", m.constant("f", "uint32", {}, {2})}};
         },
         [](const RearrangeIndex &o) {
             const int64_t c = o[1] / 4, i = (o[1] / 2) % 2, j = o[1] % 2;
             return ravel({o[0], c, o[2] * 2 + i, o[3] * 2 + j}, {1, 2, 4, 2});
         }},
        {"space_to_batch",
         "space_to_batch",
         {2, 1, 3, 4},
         {8, 1, 2, 2},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{
                 {"block_shape", m.constInts("b", {2, 2})},
                 {"paddings", m.constant("p", "int32", {2, 2}, {1, 0, 0, 0})}};
         },
         [](const RearrangeIndex &o) -> int64_t {
             const int64_t phase = o[0] / 2, n = o[0] % 2, i = phase / 2, j = phase % 2;
             const int64_t h = o[2] * 2 + i - 1, w = o[3] * 2 + j;
             if (h < 0 || h >= 3)
                 return -1;
             return ravel({n, o[1], h, w}, {2, 1, 3, 4});
         }},
        {"batch_to_space",
         "batch_to_space",
         {8, 1, 2, 2},
         {2, 1, 3, 4},
         [](ModelFolderBuilder &m) {
             return std::map<std::string, std::string>{
                 {"block_shape", m.constInts("b", {2, 2})},
                 {"crops", m.constant("c", "int32", {2, 2}, {1, 0, 0, 0})}};
         },
         [](const RearrangeIndex &o) {
             const int64_t h = o[2] + 1, w = o[3];
             return ravel({((h % 2) * 2 + w % 2) * 2 + o[0], o[1], h / 2, w / 2}, {8, 1, 2, 2});
         }},
    };
    for (const char *dtype : {"fp32", "fp16", "int32"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.label + " " + dtype);
            std::vector<float> x(static_cast<std::size_t>(product(c.x)));
            for (std::size_t k = 0; k < x.size(); ++k)
                x[k] = static_cast<float>(k) + 1;
            std::vector<float> expected;
            for (int64_t k = 0; k < product(c.y); ++k) {
                const int64_t s = c.source(unravel(k, c.y));
                expected.push_back(s < 0 ? 0.0f : x[static_cast<std::size_t>(s)]);
            }
            ModelFolderBuilder m("ios17");
            m.input("x", dtype, c.x);
            auto args = c.args(m);
            args["x"] = "x";
            m.op(c.op, args, {"y", dtype, c.y});
            m.output("y");
            const auto type = std::string(dtype) == "int32"  ? MLMultiArrayDataType::Int32
                              : std::string(dtype) == "fp16" ? MLMultiArrayDataType::Float16
                                                             : MLMultiArrayDataType::Float32;
            auto r = runModel(m, dir, {{"x", makeArray(c.x, x, type)}});
            EXPECT_EQ(r.at("y")->shape(), c.y);
            EXPECT_EQ(r.at("y")->toFloatVector(), expected);
        }
    }
}

TEST_F(RearrangeOpsTest, ReverseSequenceAndReshapeLike) {
    // x [B=2, T=4, 2]: batch 0 reverses its first 3 steps, batch 1 its first 1.
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 4, 2});
    m.input("ref", "fp32", {8, 3, 1});
    m.op("reverse_sequence",
         {{"x", "x"},
          {"lengths", m.constInts("len", {3, 1})},
          {"seq_axis", m.constInt("sa", 1)},
          {"batch_axis", m.constInt("ba", 0)}},
         {"r", "fp32", {2, 4, 2}});
    // Shape from ref[0:1] and x[-1:] -> [8, 2].
    m.op("reshape_like",
         {{"x", "r"},
          {"ref_tensors", "(ref, x)"},
          {"begins", "(" + m.literal("int32", {}, {0}) + ", " + m.literal("int32", {}, {-1}) + ")"},
          {"ends", "(" + m.literal("int32", {}, {1}) + ", " + m.literal("int32", {}, {0}) + ")"},
          {"end_masks", "(" + m.literal("bool", {}, {0}) + ", " + m.literal("bool", {}, {1}) + ")"}},
         {"y", "fp32", {8, 2}});
    m.output("y");
    std::vector<float> x(16);
    for (std::size_t k = 0; k < 16; ++k)
        x[k] = static_cast<float>(k);
    std::vector<float> expected;
    const int64_t lengths[] = {3, 1};
    for (int64_t b = 0; b < 2; ++b)
        for (int64_t t = 0; t < 4; ++t)
            for (int64_t e = 0; e < 2; ++e) {
                const int64_t src = t < lengths[b] ? lengths[b] - 1 - t : t;
                expected.push_back(x[static_cast<std::size_t>((b * 4 + src) * 2 + e)]);
            }
    auto r = runModel(
        m, dir, {{"x", makeArray({2, 4, 2}, x)}, {"ref", makeArray({8, 3, 1}, std::vector<float>(24))}});
    EXPECT_EQ(r.at("y")->shape(), (RearrangeIndex{8, 2}));
    EXPECT_EQ(r.at("y")->toFloatVector(), expected);
}

TEST_F(RearrangeOpsTest, RefusesBadGeometry) {
    struct Bad {
        std::string op;
        std::map<std::string, std::vector<int64_t>> params;
        std::string fragment;
    };
    const Bad cases[] = {
        {"depth_to_space", {{"block_size", {3}}}, "C must be a multiple of 9"},
        {"space_to_depth", {{"block_size", {4}}}, "H and W must be multiples"},
        {"sliding_windows", {{"axis", {2}}, {"size", {7}}}, "exceeds the axis length"},
        {"reverse", {{"axes", {4}}}, "axis 4 out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {1, 4, 2, 6});
        std::map<std::string, std::string> args{{"x", "x"}};
        for (const auto &[k, v] : c.params)
            args[k] = k == "axes" ? m.constInts(k, v) : m.constInt(k, v[0]);
        m.op(c.op, args, {"y", "fp32", {-1, -1, -1, -1, -1}});
        m.output("y");
        try {
            runModel(m, dir, {{"x", makeArray({1, 4, 2, 6}, std::vector<float>(48))}});
            ADD_FAILURE() << "no error";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}
