// Sparse weight decompression against dense reference arrays, and the random generators' ranges,
// seeds and shapes.
#include "CoreMLTestSupport.h"

#include <cmath>
#include <numeric>

using namespace coremltest;
using testsupport::ModelFolderBuilder;

namespace {

class SparseRandomOpsTest : public TempDirTest {};

// A 4x6 mask with 11 set positions, and the dense weights it selects.
const std::vector<double> kMask{1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1};

std::vector<float> densify(const std::vector<double> &values) {
    std::vector<float> dense;
    std::size_t next = 0;
    for (double m : kMask)
        dense.push_back(m != 0 ? static_cast<float>(values[next++]) : 0.0f);
    return dense;
}

} // namespace

TEST_F(SparseRandomOpsTest, SparseToDenseInBothForms) {
    std::vector<double> values(11);
    std::iota(values.begin(), values.end(), 1.0);
    std::vector<double> packed(3, 0);
    for (std::size_t k = 0; k < kMask.size(); ++k)
        if (kMask[k] != 0)
            packed[k / 8] += double(1 << (k % 8));
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {4, 6});
    m.op("constexpr_sparse_to_dense",
         {{"nonzero_data", m.constant("nz", "fp32", {11}, values)},
          {"mask", m.constant("mk", "uint1", {4, 6}, kMask)}},
         {"w18", "fp32", {4, 6}});
    m.op("constexpr_sparse_to_dense",
         {{"nonzero_data", m.constant("nz16", "fp16", {11}, values)},
          {"mask", m.constant("mk8", "uint8", {3}, packed)},
          {"shape", m.constant("sh", "uint32", {2}, {4, 6})}},
         {"w16", "fp16", {4, 6}});
    m.op("add", {{"x", "x"}, {"y", "w18"}}, {"a", "fp32", {4, 6}});
    m.op("add", {{"x", "x"}, {"y", "w16"}}, {"b", "fp32", {4, 6}});
    m.output("a");
    m.output("b");
    auto r = runModel(m, dir, {{"x", makeArray({4, 6}, std::vector<float>(24, 0.0f))}});
    EXPECT_EQ(r.at("a")->toFloatVector(), densify(values));
    EXPECT_EQ(r.at("b")->toFloatVector(), densify(values));
}

TEST_F(SparseRandomOpsTest, SparseBlockwiseAndLutToSparseFeedSparseToDense) {
    // Blockwise: scale per row pair and column triple ([2, 2] blocks of [2, 3]), int8 data, offset.
    const std::vector<double> data{4, -2, 7, 1, 0, 3, -5, 6, 2, -1, 8};
    const std::vector<double> scale{0.5, 2.0, -1.0, 0.25}, offset{1, 0, -1, 2};
    std::vector<double> blockwise;
    std::size_t next = 0;
    for (std::size_t k = 0; k < kMask.size(); ++k)
        if (kMask[k] != 0) {
            const std::size_t block = (k / 6) / 2 * 2 + (k % 6) / 3;
            blockwise.push_back(scale[block] * (data[next++] - offset[block]));
        }
    // Palette: 2 groups of rows ([2, 1] over [4, 6]), 4 entries, vectors of 2 along axis 1.
    const std::vector<double> lut{10, 11, 20, 21, 30, 31, 40, 41, -10, -11, -20, -21, -30, -31, -40, -41};
    const std::vector<double> mask3{1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0}; // [4, 3], expanded to [4, 6]
    const std::vector<double> idx{0, 3, 1, 2, 3, 0};                     // one per set bit
    std::vector<float> lutDense;
    {
        std::size_t n = 0;
        std::vector<int> rank(12, -1);
        for (std::size_t k = 0; k < 12; ++k)
            if (mask3[k] != 0)
                rank[k] = static_cast<int>(n++);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 6; ++col) {
                const std::size_t p = static_cast<std::size_t>(row * 3 + col / 2);
                if (mask3[p] == 0) {
                    lutDense.push_back(0);
                    continue;
                }
                const int group = row / 2, entry = static_cast<int>(idx[static_cast<std::size_t>(rank[p])]);
                lutDense.push_back(
                    static_cast<float>(lut[static_cast<std::size_t>((group * 4 + entry) * 2 + col % 2)]));
            }
    }
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {4, 6});
    m.op("constexpr_sparse_blockwise_shift_scale",
         {{"data_mask", m.constant("mk", "uint1", {4, 6}, kMask)},
          {"nonzero_data", m.constant("nz", "int8", {11}, data)},
          {"scale", m.constant("sc", "fp32", {2, 2}, scale)},
          {"offset", m.constant("of", "int8", {2, 2}, offset)}},
         std::vector<ModelFolderBuilder::Var>{{"bm", "uint1", {4, 6}}, {"bv", "fp32", {11}}});
    m.op("constexpr_sparse_to_dense", {{"nonzero_data", "bv"}, {"mask", "bm"}}, {"bw", "fp32", {4, 6}});
    m.op("constexpr_lut_to_sparse",
         {{"indices_mask", m.constant("im", "uint1", {4, 3}, mask3)},
          {"indices_nonzero_data", m.constant("id", "uint2", {6}, idx)},
          {"lut", m.constant("lut", "fp32", {2, 1, 4, 2}, lut)},
          {"vector_axis", m.constInt("va", 1)}},
         std::vector<ModelFolderBuilder::Var>{{"lm", "uint1", {4, 6}}, {"lv", "fp32", {-1}}});
    m.op("constexpr_sparse_to_dense", {{"nonzero_data", "lv"}, {"mask", "lm"}}, {"lw", "fp32", {4, 6}});
    m.op("add", {{"x", "x"}, {"y", "bw"}}, {"a", "fp32", {4, 6}});
    m.op("add", {{"x", "x"}, {"y", "lw"}}, {"b", "fp32", {4, 6}});
    m.output("a");
    m.output("b");
    auto r = runModel(m, dir, {{"x", makeArray({4, 6}, std::vector<float>(24, 0.0f))}});
    EXPECT_EQ(r.at("a")->toFloatVector(), densify(blockwise));
    EXPECT_EQ(r.at("b")->toFloatVector(), lutDense);
}

TEST_F(SparseRandomOpsTest, RandomGeneratorsRespectRangesSeedsAndShapes) {
    auto build = [&](int64_t seed) {
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {1});
        const std::string shape = m.constInts("shape", {50, 40});
        m.op("random_uniform",
             {{"shape", shape},
              {"low", m.constFloat("lo", "fp32", -2)},
              {"high", m.constFloat("hi", "fp32", 3)},
              {"seed", m.constInt("s1", seed)}},
             {"u", "fp32", {50, 40}});
        m.op("random_normal",
             {{"shape", shape},
              {"mean", m.constFloat("mu", "fp32", 1)},
              {"stddev", m.constFloat("sd", "fp32", 2)},
              {"seed", m.constInt("s2", seed)}},
             {"n", "fp32", {50, 40}});
        m.op("random_bernoulli",
             {{"shape", shape}, {"prob", m.constFloat("p", "fp32", 0.25)}, {"seed", m.constInt("s3", seed)}},
             {"b", "fp32", {50, 40}});
        m.op("random_categorical",
             {{"x", m.constant("logits", "fp32", {2, 3}, {0, 0, -1000, -1000, 0, -1000})},
              {"size", m.constInt("sz", 500)},
              {"seed", m.constInt("s4", seed)}},
             {"c", "fp32", {2, 500}});
        for (const char *o : {"u", "n", "b", "c"})
            m.output(o);
        return m;
    };
    auto run = [&](const ModelFolderBuilder &m) { return runModel(m, dir, {{"x", makeArray({1}, {0})}}); };
    auto seeded = build(7);
    auto r1 = run(seeded), r2 = run(seeded);
    const auto u = r1.at("u")->toFloatVector(), n = r1.at("n")->toFloatVector(),
               b = r1.at("b")->toFloatVector(), c = r1.at("c")->toFloatVector();
    EXPECT_EQ(u, r2.at("u")->toFloatVector());
    auto mean = [](const std::vector<float> &v) {
        return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    };
    for (float v : u)
        ASSERT_TRUE(v >= -2 && v < 3) << v;
    EXPECT_NEAR(mean(u), 0.5, 0.15);
    EXPECT_NEAR(mean(n), 1.0, 0.2);
    double var = 0;
    for (float v : n)
        var += (v - 1.0) * (v - 1.0);
    EXPECT_NEAR(std::sqrt(var / double(n.size())), 2.0, 0.2);
    for (float v : b)
        ASSERT_TRUE(v == 0 || v == 1);
    EXPECT_NEAR(mean(b), 0.25, 0.05);
    // Row 0 may only draw classes 0 and 1, row 1 only class 1.
    for (std::size_t k = 0; k < 500; ++k) {
        ASSERT_TRUE(c[k] == 0 || c[k] == 1);
        ASSERT_EQ(c[500 + k], 1);
    }
    // Unseeded draws differ between predictions (not frozen at load).
    auto unseeded = build(-1);
    EXPECT_NE(run(unseeded).at("u")->toFloatVector(), run(unseeded).at("u")->toFloatVector());
}
