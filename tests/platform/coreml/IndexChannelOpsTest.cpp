// gather_nd, scatter family, one_hot, non_zero, argsort and the per-channel activations and norms
// against reference loops.
#include "CoreMLTestSupport.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class IndexChannelOpsTest : public TempDirTest {};

std::string failureOf(const ModelFolderBuilder &m, const std::filesystem::path &dir,
                      const std::map<std::string, std::shared_ptr<MLMultiArray>> &inputs) {
    try {
        runModel(m, dir, inputs);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST_F(IndexChannelOpsTest, ScatterModesAccumulateDuplicates) {
    // data [3, 2] (1..6); rows -1 (= 2) and 0 and 2 again receive updates.
    const std::vector<float> data = countingValues(6, 1), updates{10, 20, 30, 40, 50, 60};
    const int64_t idx[] = {2, 0, 2};
    for (const char *mode : {"update", "add", "sub", "mul", "div", "max", "min"}) {
        for (const char *dtype : {"fp32", "int32"}) {
            SCOPED_TRACE(std::string(mode) + " " + dtype);
            const bool isInt = std::string(dtype) == "int32";
            std::vector<float> expected = data;
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 2; ++c) {
                    float &o = expected[static_cast<std::size_t>(idx[j] * 2 + c)];
                    const float u = updates[static_cast<std::size_t>(j * 2 + c)];
                    const std::string md = mode;
                    o = md == "update" ? u
                        : md == "add"  ? o + u
                        : md == "sub"  ? o - u
                        : md == "mul"  ? o * u
                        : md == "div"  ? (isInt ? std::trunc(o / u) : o / u)
                        : md == "max"  ? std::max(o, u)
                                       : std::min(o, u);
                }
            ModelFolderBuilder m("ios17");
            m.input("d", dtype, {3, 2});
            m.input("u", dtype, {3, 2});
            m.op("scatter",
                 {{"data", "d"},
                  {"indices", m.constInts("i", {-1, 0, 2})},
                  {"updates", "u"},
                  {"axis", m.constInt("ax", -2)},
                  {"mode", m.constString("md", mode)}},
                 {"y", dtype, {3, 2}});
            m.output("y");
            const auto type = isInt ? MLMultiArrayDataType::Int32 : MLMultiArrayDataType::Float32;
            auto r = runModel(
                m, dir, {{"d", makeArray({3, 2}, data, type)}, {"u", makeArray({3, 2}, updates, type)}});
            expectNear(r.at("y")->toFloatVector(), expected, 1e-6f);
        }
    }
}

TEST_F(IndexChannelOpsTest, ScatterAlongAxisAndScatterNd) {
    ModelFolderBuilder m("ios17");
    m.input("d", "fp32", {2, 3});
    // scatter_along_axis on axis 1: out[r, idx[r, j]] += upd[r, j]
    m.op("scatter_along_axis",
         {{"data", "d"},
          {"indices", m.constant("i", "int32", {2, 2}, {2, 0, 1, 1})},
          {"updates", m.constant("u", "fp32", {2, 2}, {10, 20, 30, 40})},
          {"axis", m.constInt("ax", 1)}},
         {"a", "fp32", {2, 3}});
    // scatter_nd with depth 1 (whole rows) and depth 2 (single elements).
    m.op("scatter_nd",
         {{"data", "d"},
          {"indices", m.constant("r", "int32", {1, 1}, {1})},
          {"updates", m.constant("ru", "fp32", {1, 3}, {7, 8, 9})},
          {"mode", m.constString("upd", "update")}},
         {"b", "fp32", {2, 3}});
    m.op("scatter_nd",
         {{"data", "d"},
          {"indices", m.constant("e", "int32", {2, 2}, {0, 2, 0, 2})},
          {"updates", m.constant("eu", "fp32", {2}, {100, 1000})}},
         {"c", "fp32", {2, 3}});
    m.output("a");
    m.output("b");
    m.output("c");
    auto r = runModel(m, dir, {{"d", makeArray({2, 3}, countingValues(6, 1))}});
    EXPECT_EQ(r.at("a")->toFloatVector(), (std::vector<float>{21, 2, 13, 4, 75, 6}));
    EXPECT_EQ(r.at("b")->toFloatVector(), (std::vector<float>{1, 2, 3, 7, 8, 9}));
    EXPECT_EQ(r.at("c")->toFloatVector(), (std::vector<float>{1, 2, 1103, 4, 5, 6}));
}

TEST_F(IndexChannelOpsTest, ScatterRefusesOutOfRangeIndices) {
    ModelFolderBuilder m("ios17");
    m.input("d", "fp32", {3, 2});
    m.op("scatter",
         {{"data", "d"},
          {"indices", m.constInts("i", {3})},
          {"updates", m.constant("u", "fp32", {1, 2}, {1, 2})}},
         {"y", "fp32", {3, 2}});
    m.output("y");
    EXPECT_NE(
        failureOf(m, dir, {{"d", makeArray({3, 2}, countingValues(6, 1))}}).find("index 3 out of range"),
        std::string::npos);
}

TEST_F(IndexChannelOpsTest, GatherNdWithAndWithoutBatchDims) {
    struct Case {
        std::vector<int64_t> x, indices;
        std::vector<double> idx;
        int64_t batchDims;
        std::vector<int64_t> y;
    };
    const Case cases[] = {
        {{2, 3, 4}, {2, 2}, {1, 2, 0, -1}, 0, {2, 4}},   // depth 2 -> rows of 4
        {{2, 3, 4}, {3, 1}, {1, 0, 1}, 0, {3, 3, 4}},    // depth 1 -> whole [3, 4] blocks
        {{2, 3, 4}, {2, 1, 2}, {2, 3, 0, 1}, 1, {2, 1}}, // per batch element
        {{2, 3}, {2}, {1, 1}, 0, {}},                    // full depth -> scalar
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.batchDims);
        const int64_t n = std::accumulate(c.x.begin(), c.x.end(), int64_t{1}, std::multiplies<>());
        const auto x = countingValues(static_cast<std::size_t>(n), 0);
        // Reference: walk index tuples.
        const int64_t depth = c.indices.back(), b = c.batchDims;
        std::vector<float> expected;
        const int64_t rows = static_cast<int64_t>(c.idx.size()) / depth;
        int64_t slice = 1;
        for (std::size_t d = static_cast<std::size_t>(b + depth); d < c.x.size(); ++d)
            slice *= c.x[d];
        int64_t rowsPerBatch = rows;
        for (int64_t d = 0; d < b; ++d)
            rowsPerBatch /= c.indices[static_cast<std::size_t>(d)];
        for (int64_t r = 0; r < rows; ++r) {
            int64_t off = b ? r / rowsPerBatch : 0;
            for (int64_t d = 0; d < depth; ++d) {
                const int64_t dim = c.x[static_cast<std::size_t>(b + d)];
                int64_t i = static_cast<int64_t>(c.idx[static_cast<std::size_t>(r * depth + d)]);
                off = off * dim + (i < 0 ? i + dim : i);
            }
            for (int64_t s = 0; s < slice; ++s)
                expected.push_back(x[static_cast<std::size_t>(off * slice + s)]);
        }
        ModelFolderBuilder m("ios17");
        m.input("x", "fp16", c.x);
        m.op("gather_nd",
             {{"x", "x"},
              {"indices", m.constant("i", "int32", c.indices, c.idx)},
              {"batch_dims", m.constInt("b", b)}},
             {"y", "fp16", c.y});
        m.output("y");
        auto r = runModel(m, dir, {{"x", makeArray(c.x, x, MLMultiArrayDataType::Float16)}});
        EXPECT_EQ(r.at("y")->shape(), c.y);
        EXPECT_EQ(r.at("y")->toFloatVector(), expected);
    }
}

TEST_F(IndexChannelOpsTest, OneHotNonZeroArgsort) {
    ModelFolderBuilder m("ios17");
    m.input("ids", "int32", {2, 2});
    m.input("x", "fp32", {2, 4});
    m.op("one_hot",
         {{"indices", "ids"},
          {"one_hot_vector_size", m.constInt("n", 3)},
          {"axis", m.constInt("ax", -1)},
          {"on_value", m.constFloat("on", "fp32", 5)},
          {"off_value", m.constFloat("off", "fp32", -1)}},
         {"oh", "fp32", {2, 2, 3}});
    m.op("one_hot",
         {{"indices", "ids"}, {"one_hot_vector_size", m.constInt("n2", 3)}, {"axis", m.constInt("a0", 0)}},
         {"oh0", "int32", {3, 2, 2}});
    m.op("non_zero", {{"x", "x"}}, {"nz", "int32", {-1, 2}});
    m.op("argsort", {{"x", "x"}}, {"desc", "int32", {2, 4}});
    m.op("argsort", {{"x", "x"}, {"axis", m.constInt("a1", 0)}, {"ascending", m.constBool("asc", true)}},
         {"asc0", "int32", {2, 4}});
    for (const char *o : {"oh", "oh0", "nz", "desc", "asc0"})
        m.output(o);
    auto r = runModel(m, dir,
                      {{"ids", makeArray({2, 2}, {0, 2, 7, 1}, MLMultiArrayDataType::Int32)},
                       {"x", makeArray({2, 4}, {0, 3, 3, -1, 2, 0, 0, 5})}});
    EXPECT_EQ(r.at("oh")->toFloatVector(), (std::vector<float>{5, -1, -1, -1, -1, 5, -1, -1, -1, -1, 5, -1}));
    EXPECT_EQ(r.at("oh0")->toFloatVector(), (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(r.at("nz")->shape(), (std::vector<int64_t>{5, 2}));
    EXPECT_EQ(r.at("nz")->toFloatVector(), (std::vector<float>{0, 1, 0, 2, 0, 3, 1, 0, 1, 3}));
    // Descending with ties in their original order.
    EXPECT_EQ(r.at("desc")->toFloatVector(), (std::vector<float>{1, 2, 0, 3, 3, 0, 1, 2}));
    EXPECT_EQ(r.at("asc0")->toFloatVector(), (std::vector<float>{0, 1, 1, 0, 1, 0, 0, 1}));
}

TEST_F(IndexChannelOpsTest, ChannelActivationsAndNorms) {
    const std::vector<int64_t> shape{2, 3, 2, 2};
    const auto x = randomValues(24, 5);
    const std::vector<double> alpha{0.1, -0.5, 2.0}, beta{1.0, 0.5, 3.0};
    auto channel = [&](std::size_t k) { return (k / 4) % 3; };
    std::vector<float> prelu, softplus, l2, lrn;
    for (std::size_t k = 0; k < 24; ++k) {
        const double v = x[k], a = alpha[channel(k)], b = beta[channel(k)];
        prelu.push_back(static_cast<float>(v > 0 ? v : a * v));
        softplus.push_back(static_cast<float>(a * std::log(1 + std::exp(b * v))));
        double sum = 0;
        for (std::size_t j = (k / 12) * 12; j < (k / 12) * 12 + 12; ++j)
            sum += double(x[j]) * x[j];
        l2.push_back(static_cast<float>(v / std::sqrt(sum + 1e-6)));
        // size 2: window c-1..c
        double s2 = 0;
        for (int64_t c = static_cast<int64_t>(channel(k)) - 1; c <= static_cast<int64_t>(channel(k)); ++c)
            if (c >= 0) {
                const double w = x[k - channel(k) * 4 + static_cast<std::size_t>(c) * 4];
                s2 += w * w;
            }
        lrn.push_back(static_cast<float>(v / std::pow(2.0 + 0.5 / 2 * s2, 0.75)));
    }
    for (const char *dtype : {"fp32", "fp16"}) {
        SCOPED_TRACE(dtype);
        const bool half = std::string(dtype) == "fp16";
        ModelFolderBuilder m("ios17");
        m.input("x", dtype, shape);
        m.op("prelu", {{"x", "x"}, {"alpha", m.constant("a", dtype, {3}, alpha)}}, {"p", dtype, shape});
        m.op("softplus_parametric",
             {{"x", "x"},
              {"alpha", m.constant("sa", dtype, {3}, alpha)},
              {"beta", m.constant("sb", dtype, {3}, beta)}},
             {"s", dtype, shape});
        m.op("l2_norm", {{"x", "x"}}, {"l", dtype, shape});
        m.op("local_response_norm",
             {{"x", "x"},
              {"size", m.constInt("sz", 2)},
              {"alpha", m.constFloat("la", dtype, 0.5)},
              {"k", m.constFloat("lk", dtype, 2.0)}},
             {"n", dtype, shape});
        for (const char *o : {"p", "s", "l", "n"})
            m.output(o);
        const auto in = half ? roundHalf(x) : x;
        auto r = runModel(
            m, dir,
            {{"x",
              makeArray(shape, in, half ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32)}});
        const float tol = half ? 5e-3f : 1e-5f;
        expectNear(r.at("p")->toFloatVector(), prelu, tol);
        expectNear(r.at("s")->toFloatVector(), softplus, tol);
        expectNear(r.at("l")->toFloatVector(), l2, tol);
        expectNear(r.at("n")->toFloatVector(), lrn, tol);
    }
    // Rank 3 prelu needs one alpha for all channels.
    ModelFolderBuilder bad("ios17");
    bad.input("x", "fp32", {1, 3, 2});
    bad.op("prelu", {{"x", "x"}, {"alpha", bad.constant("a", "fp32", {3}, alpha)}}, {"p", "fp32", {1, 3, 2}});
    bad.output("p");
    EXPECT_NE(failureOf(bad, dir, {{"x", makeArray({1, 3, 2}, countingValues(6, 1))}})
                  .find("every alpha must be equal"),
              std::string::npos);
}
