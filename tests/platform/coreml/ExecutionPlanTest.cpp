// Fused elementwise chains, recycled buffers, concurrent predictions and thread-count independence
// of the run path.
#include "CoreMLTestSupport.h"
#include "platform/coreml/Float16.h"

#include "platform/coreml/mil/BufferPool.h"
#include "platform/coreml/mil/ElementwiseFusion.h"
#include "platform/coreml/mil/LoadedProgram.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/coreml/mil/WeightPrepacking.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/ProductPrimitives.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

using namespace coremltest;
using platform::coreml::MLModelDescription;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::mil::BufferPool;
using platform::coreml::mil::LoadedProgram;
using platform::coreml::mil::Tensor;
using platform::dsp::ComputeThreads;
using testsupport::ModelFolderBuilder;
namespace mil = platform::coreml::mil;
namespace fs = std::filesystem;

namespace {

using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

class ExecutionPlanTest : public TempDirTest {
protected:
    void TearDown() override {
        mil::setElementwiseFusion(true);
        ComputeThreads::setWidth(defaultWidth_);
        TempDirTest::TearDown();
    }

    std::shared_ptr<LoadedProgram> load(const ModelFolderBuilder &b, bool fuse) {
        static int counter = 0;
        const fs::path folder = b.write(dir, "P" + std::to_string(counter++));
        mil::setElementwiseFusion(fuse);
        MLModelDescription description;
        auto program = LoadedProgram::load(folder, std::nullopt, description);
        mil::setElementwiseFusion(true);
        return program;
    }

    static std::map<std::string, Tensor> run(const LoadedProgram &program, const Inputs &inputs) {
        std::map<std::string, const MLMultiArray *> arrays;
        for (const auto &[name, array] : inputs)
            arrays[name] = array.get();
        return program.run(arrays, {});
    }

    // Loads `b` with and without fusion, expects the fused plan `stepsSaved` steps shorter, and the
    // same bits from both at 1, 4 and 8 threads, fp16 values holding halves.
    void expectFusedBitsAtEveryWidth(const ModelFolderBuilder &b, const Inputs &inputs,
                                     std::size_t stepsSaved);

    int defaultWidth_ = ComputeThreads::width();
};

// Bitwise equality of two runtime values (NaNs with equal payloads compare equal).
void expectSameBits(const Tensor &a, const Tensor &b, const std::string &label) {
    ASSERT_EQ(a.shape, b.shape) << label;
    ASSERT_EQ(a.dataType, b.dataType) << label;
    ASSERT_EQ(a.isFloatStorage(), b.isFloatStorage()) << label;
    const auto n = static_cast<std::size_t>(a.numel());
    if (a.isFloatStorage()) {
        std::size_t at = 0;
        while (at < n && std::memcmp(a.f() + at, b.f() + at, 4) == 0)
            ++at;
        EXPECT_EQ(at, n) << label << ": first difference " << (at < n ? a.f()[at] : 0.0f) << " vs "
                         << (at < n ? b.f()[at] : 0.0f);
    } else {
        EXPECT_EQ(std::memcmp(a.i(), b.i(), n * 4), 0) << label;
    }
}

void ExecutionPlanTest::expectFusedBitsAtEveryWidth(const ModelFolderBuilder &b, const Inputs &inputs,
                                                    std::size_t stepsSaved) {
    auto fused = load(b, true);
    auto plain = load(b, false);
    EXPECT_EQ(plain->stepCount() - fused->stepCount(), stepsSaved);
    for (int width : {1, 4, 8}) {
        ComputeThreads::setWidth(width);
        const auto expected = run(*plain, inputs);
        const auto actual = run(*fused, inputs);
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto &[name, tensor] : expected) {
            expectSameBits(actual.at(name), tensor, name + " at width " + std::to_string(width));
            // Values declared fp16 hold halves on both paths.
            if (tensor.dataType == mil::DataType::F16 && tensor.isFloatStorage()) {
                std::vector<float> halves(tensor.f(), tensor.f() + tensor.numel());
                platform::coreml::roundToHalfPrecision(halves.data(), halves.size());
                EXPECT_EQ(std::memcmp(halves.data(), tensor.f(), halves.size() * 4), 0) << name;
            }
        }
    }
}

std::shared_ptr<MLMultiArray> randomArray(const std::vector<int64_t> &shape, uint32_t seed,
                                          float scale = 3.0f,
                                          MLMultiArrayDataType type = MLMultiArrayDataType::Float32) {
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    auto v = randomValues(static_cast<std::size_t>(n), seed);
    for (auto &x : v)
        x *= scale;
    return makeArray(shape, v, type);
}

struct ChainCase {
    const char *name;
    // Builds inputs, ops and outputs; returns the inputs to feed.
    std::function<Inputs(ModelFolderBuilder &)> build;
    // Steps the fused program saves (0 = nothing may be fused).
    std::size_t stepsSaved;
};

} // namespace

TEST_F(ExecutionPlanTest, FusedChainsEqualTheOperationsRunOneByOne) {
    const std::vector<ChainCase> cases = {
        {"scale, residual and activation (fp32)",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {2, 3, 8}).input("r", "fp32", {2, 3, 8});
             b.op("mul", {{"x", "x"}, {"y", b.constFloat("half", "fp32", 0.5)}}, {"m", "fp32", {2, 3, 8}});
             b.op("add", {{"x", "r"}, {"y", "m"}}, {"a", "fp32", {2, 3, 8}});
             b.op("relu", {{"x", "a"}}, {"out", "fp32", {2, 3, 8}});
             b.output("out");
             return Inputs{{"x", randomArray({2, 3, 8}, 1)}, {"r", randomArray({2, 3, 8}, 2)}};
         },
         2},
        {"gate with the chain as y, fp16 declared types",
         [](ModelFolderBuilder &b) {
             b.input("a", "fp16", {4, 16}).input("g", "fp16", {4, 16});
             b.op("sigmoid", {{"x", "g"}}, {"s", "fp16", {4, 16}});
             b.op("mul", {{"x", "a"}, {"y", "s"}}, {"m", "fp16", {4, 16}});
             b.op("silu", {{"x", "m"}}, {"out", "fp16", {4, 16}});
             b.output("out");
             return Inputs{{"a", randomArray({4, 16}, 3, 3.0f, MLMultiArrayDataType::Float16)},
                           {"g", randomArray({4, 16}, 4, 3.0f, MLMultiArrayDataType::Float16)}};
         },
         2},
        {"broadcast side operands and a scalar on the left",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {2, 3, 5});
             const auto bias = b.constant("bias", "fp32", {5}, toDouble(randomValues(5, 5)));
             const auto rows = b.constant("rows", "fp32", {3, 1}, toDouble(randomValues(3, 6)));
             b.op("add", {{"x", "x"}, {"y", bias}}, {"a", "fp32", {2, 3, 5}});
             b.op("mul", {{"x", rows}, {"y", "a"}}, {"m", "fp32", {2, 3, 5}});
             b.op("tanh", {{"x", "m"}}, {"t", "fp32", {2, 3, 5}});
             b.op("sub", {{"x", b.constFloat("one", "fp32", 1.0)}, {"y", "t"}}, {"s", "fp32", {2, 3, 5}});
             b.op("real_div", {{"x", "s"}, {"y", b.constFloat("three", "fp32", 3.0)}},
                  {"out", "fp32", {2, 3, 5}});
             b.output("out");
             return Inputs{{"x", randomArray({2, 3, 5}, 7)}};
         },
         4},
        {"first operation broadcasts its x",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {3, 4});
             const auto bias = b.constant("bias", "fp32", {4}, toDouble(randomValues(4, 8)));
             b.op("sub", {{"x", bias}, {"y", "x"}}, {"d", "fp32", {3, 4}});
             b.op("abs", {{"x", "d"}}, {"out", "fp32", {3, 4}});
             b.output("out");
             return Inputs{{"x", randomArray({3, 4}, 9)}};
         },
         1},
        {"parameters: clip, leaky_relu, gelu, rsqrt, pow, maximum, minimum, square",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {6, 7});
             b.op("clip",
                  {{"x", "x"},
                   {"alpha", b.constFloat("lo", "fp32", -1.5)},
                   {"beta", b.constFloat("hi", "fp32", 2.0)}},
                  {"c", "fp32", {6, 7}});
             b.op("leaky_relu", {{"x", "c"}, {"alpha", b.constFloat("slope", "fp32", 0.2)}},
                  {"l", "fp32", {6, 7}});
             b.op("gelu", {{"x", "l"}, {"mode", b.constString("mode", "TANH_APPROXIMATION")}},
                  {"g", "fp32", {6, 7}});
             b.op("square", {{"x", "g"}}, {"q", "fp32", {6, 7}});
             b.op("rsqrt", {{"x", "q"}, {"epsilon", b.constFloat("eps", "fp32", 0.01)}},
                  {"r", "fp32", {6, 7}});
             b.op("pow", {{"x", "r"}, {"y", b.constFloat("p", "fp32", 1.5)}}, {"w", "fp32", {6, 7}});
             b.op("maximum", {{"x", "w"}, {"y", b.constFloat("floor", "fp32", 0.3)}}, {"mx", "fp32", {6, 7}});
             b.op("minimum", {{"x", "mx"}, {"y", b.constFloat("cap", "fp32", 4.0)}}, {"out", "fp32", {6, 7}});
             b.output("out");
             return Inputs{{"x", randomArray({6, 7}, 10)}};
         },
         7},
        {"an intermediate that is also a model output stays a value",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {5, 3});
             b.op("exp", {{"x", "x"}}, {"e", "fp32", {5, 3}});
             b.op("add", {{"x", "e"}, {"y", "x"}}, {"s", "fp32", {5, 3}});
             b.op("sqrt", {{"x", "s"}}, {"out", "fp32", {5, 3}});
             b.output("e").output("out");
             return Inputs{{"x", randomArray({5, 3}, 11)}};
         },
         1},
        {"an intermediate with two readers stays a value",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {4, 4});
             b.op("sigmoid", {{"x", "x"}}, {"s", "fp32", {4, 4}});
             b.op("mul", {{"x", "s"}, {"y", "s"}}, {"m", "fp32", {4, 4}});
             b.op("relu", {{"x", "m"}}, {"r", "fp32", {4, 4}});
             b.op("tanh", {{"x", "s"}}, {"t", "fp32", {4, 4}});
             b.op("add", {{"x", "r"}, {"y", "t"}}, {"out", "fp32", {4, 4}});
             b.output("out");
             return Inputs{{"x", randomArray({4, 4}, 12)}};
         },
         2},
        {"integer chain runs as the operations one by one",
         [](ModelFolderBuilder &b) {
             b.input("x", "int32", {3, 3});
             b.op("add", {{"x", "x"}, {"y", b.constInt("shift", 2)}}, {"a", "int32", {3, 3}});
             b.op("mul", {{"x", "a"}, {"y", b.constInt("scale", -3)}}, {"out", "int32", {3, 3}});
             b.output("out");
             std::vector<float> v{-3, -2, -1, 0, 1, 2, 3, 4, 5};
             return Inputs{{"x", makeArray({3, 3}, v, MLMultiArrayDataType::Int32)}};
         },
         0},
        {"operands that widen each other run one by one",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {3, 1}).input("y", "fp32", {1, 4});
             b.op("add", {{"x", "x"}, {"y", "y"}}, {"a", "fp32", {3, 4}});
             b.op("relu", {{"x", "a"}}, {"out", "fp32", {3, 4}});
             b.output("out");
             return Inputs{{"x", randomArray({3, 1}, 15)}, {"y", randomArray({1, 4}, 16)}};
         },
         1},
        {"a dying value that shares its buffer with a live one is not written over",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {4, 6});
             b.op("reshape", {{"x", "x"}, {"shape", b.constInts("to", {6, 4})}}, {"r", "fp32", {6, 4}});
             b.op("relu", {{"x", "r"}}, {"a", "fp32", {6, 4}});
             b.op("reshape", {{"x", "a"}, {"shape", b.constInts("back", {4, 6})}}, {"a2", "fp32", {4, 6}});
             b.op("sub", {{"x", "a2"}, {"y", "x"}}, {"out", "fp32", {4, 6}});
             b.output("out");
             return Inputs{{"x", randomArray({4, 6}, 17)}};
         },
         0},
        {"large tensor split over threads with a per-row side operand",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {3, 200, 301});
             const auto rows = b.constant("rows", "fp32", {200, 1}, toDouble(randomValues(200, 13)));
             b.op("mul", {{"x", "x"}, {"y", rows}}, {"m", "fp32", {3, 200, 301}});
             b.op("silu", {{"x", "m"}}, {"out", "fp32", {3, 200, 301}});
             b.output("out");
             return Inputs{{"x", randomArray({3, 200, 301}, 14)}};
         },
         1},
        {"a bias along rows that cross the chain's blocks",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {5, 700});
             const auto bias = b.constant("wide", "fp32", {700}, toDouble(randomValues(700, 18)));
             b.op("add", {{"x", bias}, {"y", "x"}}, {"a", "fp32", {5, 700}});
             b.op("gelu", {{"x", "a"}}, {"out", "fp32", {5, 700}});
             b.output("out");
             return Inputs{{"x", randomArray({5, 700}, 19)}};
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder b("ios17");
        const Inputs inputs = c.build(b);
        auto fused = load(b, true);
        auto plain = load(b, false);
        EXPECT_EQ(plain->stepCount() - fused->stepCount(), c.stepsSaved);
        const auto expected = run(*plain, inputs);
        const auto actual = run(*fused, inputs);
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto &[name, tensor] : expected)
            expectSameBits(actual.at(name), tensor, name);
    }
}

// Transposes read by a product alone are folded into its strides: the attention layout of the
// converters (heads split by reshape and transpose), a permutation no matrix layout fits (packed),
// transpose_x on a folded operand, a shared weight read transposed, integers, and a transpose with
// a second reader (kept). Folded and unfolded programs agree.
TEST_F(ExecutionPlanTest, TransposesFoldIntoProducts) {
    struct FoldCase {
        const char *name;
        std::function<Inputs(ModelFolderBuilder &)> build;
        std::size_t stepsSaved;
    };
    const std::vector<FoldCase> cases = {
        {"attention heads",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 37, 24});
             b.input("v", "fp32", {1, 37, 24});
             b.op("reshape", {{"x", "x"}, {"shape", b.constInts("hs", {1, 37, 3, 8})}},
                  {"h", "fp32", {1, 37, 3, 8}});
             b.op("reshape", {{"x", "v"}, {"shape", "hs"}}, {"hv", "fp32", {1, 37, 3, 8}});
             b.op("transpose", {{"x", "h"}, {"perm", b.constInts("p", {0, 2, 1, 3})}},
                  {"q", "fp32", {1, 3, 37, 8}});
             b.op("transpose", {{"x", "h"}, {"perm", "p"}}, {"k", "fp32", {1, 3, 37, 8}});
             b.op("transpose", {{"x", "hv"}, {"perm", "p"}}, {"vh", "fp32", {1, 3, 37, 8}});
             b.op("matmul",
                  {{"x", "q"},
                   {"y", "k"},
                   {"transpose_x", b.constBool("f", false)},
                   {"transpose_y", b.constBool("t", true)}},
                  {"s", "fp32", {1, 3, 37, 37}});
             b.op("softmax", {{"x", "s"}, {"axis", b.constInt("ax", -1)}}, {"pr", "fp32", {1, 3, 37, 37}});
             b.op("matmul", {{"x", "pr"}, {"y", "vh"}, {"transpose_x", "f"}, {"transpose_y", "f"}},
                  {"o", "fp32", {1, 3, 37, 8}});
             // The heads back beside each other: the product writes them there directly.
             b.op("transpose", {{"x", "o"}, {"perm", "p"}}, {"ot", "fp32", {1, 37, 3, 8}});
             b.op("reshape", {{"x", "ot"}, {"shape", b.constInts("os", {1, 37, 24})}},
                  {"out", "fp32", {1, 37, 24}});
             b.output("out");
             return Inputs{{"x", randomArray({1, 37, 24}, 61)}, {"v", randomArray({1, 37, 24}, 62)}};
         },
         4},
        {"transposes of products: rows kept, last axis moved, vector operand",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {2, 3, 5, 4});
             b.input("y", "fp32", {3, 4, 6});
             b.input("v", "fp32", {4});
             b.op("matmul", {{"x", "x"}, {"y", "y"}}, {"p1", "fp32", {2, 3, 5, 6}});
             b.op("transpose", {{"x", "p1"}, {"perm", b.constInts("q1", {2, 0, 1, 3})}},
                  {"t1", "fp32", {5, 2, 3, 6}});
             b.op("matmul", {{"x", "x"}, {"y", "y"}}, {"p2", "fp32", {2, 3, 5, 6}});
             b.op("transpose", {{"x", "p2"}, {"perm", b.constInts("q2", {0, 3, 1, 2})}},
                  {"t2", "fp32", {2, 6, 3, 5}});
             b.op("matmul", {{"x", "x"}, {"y", "v"}}, {"p3", "fp32", {2, 3, 5}});
             b.op("transpose", {{"x", "p3"}, {"perm", b.constInts("q3", {1, 0, 2})}},
                  {"t3", "fp32", {3, 2, 5}});
             // Read twice: stays.
             b.op("matmul", {{"x", "x"}, {"y", "y"}}, {"p4", "fp32", {2, 3, 5, 6}});
             b.op("transpose", {{"x", "p4"}, {"perm", "q1"}}, {"t4", "fp32", {5, 2, 3, 6}});
             b.output("t1").output("t2").output("t3").output("t4").output("p4");
             return Inputs{{"x", randomArray({2, 3, 5, 4}, 63)},
                           {"y", randomArray({3, 4, 6}, 64)},
                           {"v", randomArray({4}, 65)}};
         },
         3},
        {"no layout fits, transpose_x",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {2, 3, 4, 5});
             b.input("y", "fp32", {2, 5, 3, 6});
             // x permuted to [2, 5, 3, 4]: its matrices [3, 4] have strides (5, 20), so it is packed;
             // read with transpose_x it is [4, 3] x y's [3, 6] from y permuted to [2, 5, 3, 6] -> fits.
             b.op("transpose", {{"x", "x"}, {"perm", b.constInts("px", {0, 3, 1, 2})}},
                  {"xt", "fp32", {2, 5, 3, 4}});
             b.op("transpose", {{"x", "y"}, {"perm", b.constInts("py", {0, 1, 2, 3})}},
                  {"yt", "fp32", {2, 5, 3, 6}});
             b.op("matmul",
                  {{"x", "xt"},
                   {"y", "yt"},
                   {"transpose_x", b.constBool("t", true)},
                   {"transpose_y", b.constBool("f", false)}},
                  {"o", "fp32", {2, 5, 4, 6}});
             b.output("o");
             return Inputs{{"x", randomArray({2, 3, 4, 5}, 63)}, {"y", randomArray({2, 5, 3, 6}, 64)}};
         },
         2},
        {"shared weight read transposed, transpose kept for its second reader",
         [](ModelFolderBuilder &b) {
             b.input("x", "fp32", {4, 7, 9});
             b.input("w", "fp32", {5, 9});
             b.op("transpose", {{"x", "w"}, {"perm", b.constInts("pw", {1, 0})}}, {"wt", "fp32", {9, 5}});
             b.op("matmul", {{"x", "x"}, {"y", "wt"}}, {"o", "fp32", {4, 7, 5}});
             b.op("transpose", {{"x", "x"}, {"perm", b.constInts("pk", {0, 2, 1})}},
                  {"xk", "fp32", {4, 9, 7}});
             b.op("matmul", {{"x", "xk"}, {"y", "x"}}, {"g", "fp32", {4, 9, 9}});
             b.op("relu", {{"x", "xk"}}, {"r", "fp32", {4, 9, 7}});
             b.output("o").output("g").output("r");
             return Inputs{{"x", randomArray({4, 7, 9}, 65)}, {"w", randomArray({5, 9}, 66)}};
         },
         1},
        {"integers",
         [](ModelFolderBuilder &b) {
             b.input("x", "int32", {3, 4});
             b.op("transpose", {{"x", "x"}, {"perm", b.constInts("p", {1, 0})}}, {"xt", "int32", {4, 3}});
             b.op("matmul", {{"x", "xt"}, {"y", "x"}}, {"o", "int32", {4, 4}});
             b.output("o");
             std::vector<float> v(12);
             for (std::size_t i = 0; i < v.size(); ++i)
                 v[i] = static_cast<float>(static_cast<int>(i) * 7 % 11 - 5);
             return Inputs{{"x", makeArray({3, 4}, v, MLMultiArrayDataType::Int32)}};
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder b("ios17");
        const Inputs inputs = c.build(b);
        auto folded = load(b, true);
        auto plain = load(b, false);
        EXPECT_EQ(plain->stepCount() - folded->stepCount(), c.stepsSaved);
        const auto expected = run(*plain, inputs);
        const auto actual = run(*folded, inputs);
        for (const auto &[name, tensor] : expected) {
            ASSERT_EQ(actual.at(name).shape, tensor.shape) << name;
            if (!tensor.isFloatStorage()) {
                expectSameBits(actual.at(name), tensor, name);
                continue;
            }
            const auto n = static_cast<std::size_t>(tensor.numel());
            expectNear(std::vector<float>(actual.at(name).f(), actual.at(name).f() + n),
                       std::vector<float>(tensor.f(), tensor.f() + n), 1e-5f);
        }
    }
}

// An activation whose input only a linear or a convolution produces and nothing else reads runs on
// each finished block of the product: the same bits as the two operations one after the other,
// whether the product runs on one thread or is split over several.
TEST_F(ExecutionPlanTest, ActivationsRunInTheProductEpilogue) {
    struct EpilogueCase {
        const char *name;
        std::function<Inputs(ModelFolderBuilder &)> build;
        std::size_t stepsSaved;
    };
    auto weight = [](ModelFolderBuilder &b, const std::string &name, const std::string &dtype, int64_t n,
                     int64_t k, uint32_t seed) {
        auto w = randomValues(static_cast<std::size_t>(n * k), seed);
        for (auto &v : w)
            v *= 0.1f;
        return b.constant(name, dtype, {n, k}, toDouble(dtype == "fp16" ? roundHalf(w) : w));
    };
    const std::vector<EpilogueCase> cases = {
        {"silu after a product split over threads, with bias",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {128, 512});
             b.op("linear",
                  {{"x", "x"},
                   {"weight", weight(b, "w", "fp32", 1024, 512, 71)},
                   {"bias", b.constant("bias", "fp32", {1024}, toDouble(randomValues(1024, 72)))}},
                  {"h", "fp32", {128, 1024}});
             b.op("silu", {{"x", "h"}}, {"out", "fp32", {128, 1024}});
             b.output("out");
             return Inputs{{"x", randomArray({128, 512}, 73)}};
         },
         1},
        {"exact gelu on fp16 values",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp16", {3, 17, 40});
             b.op("linear", {{"x", "x"}, {"weight", weight(b, "w", "fp16", 33, 40, 74)}},
                  {"h", "fp16", {3, 17, 33}});
             b.op("gelu", {{"x", "h"}, {"mode", b.constString("mode", "EXACT")}},
                  {"out", "fp16", {3, 17, 33}});
             b.output("out");
             return Inputs{{"x", randomArray({3, 17, 40}, 75, 3.0f, MLMultiArrayDataType::Float16)}};
         },
         1},
        {"product also read elsewhere stays; clip with constant bounds fuses",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {9, 16});
             b.op("linear", {{"x", "x"}, {"weight", weight(b, "w", "fp32", 24, 16, 76)}},
                  {"h", "fp32", {9, 24}});
             b.op("relu", {{"x", "h"}}, {"r", "fp32", {9, 24}});
             b.op("linear", {{"x", "x"}, {"weight", weight(b, "w2", "fp32", 8, 16, 77)}},
                  {"g", "fp32", {9, 8}});
             b.op("clip",
                  {{"x", "g"},
                   {"alpha", b.constFloat("lo", "fp32", -0.1)},
                   {"beta", b.constFloat("hi", "fp32", 0.2)}},
                  {"c", "fp32", {9, 8}});
             b.output("r").output("h").output("c");
             return Inputs{{"x", randomArray({9, 16}, 78)}};
         },
         1},
        {"relu after a strided convolution of one input channel, fp16, with bias",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp16", {1, 1, 9, 8});
             b.op("conv",
                  {{"x", "x"},
                   {"weight",
                    b.constant("w", "fp16", {4, 1, 3, 3}, toDouble(roundHalf(randomValues(36, 81))))},
                   {"bias", b.constant("bias", "fp16", {4}, toDouble(roundHalf(randomValues(4, 82))))},
                   {"strides", b.constInts("s", {2, 2})},
                   {"pad_type", b.constString("pt", "custom")},
                   {"pad", b.constInts("p", {1, 1, 1, 1})}},
                  {"h", "fp16", {1, 4, 5, 4}});
             b.op("relu", {{"x", "h"}}, {"out", "fp16", {1, 4, 5, 4}});
             b.output("out");
             return Inputs{{"x", randomArray({1, 1, 9, 8}, 83, 1.0f, MLMultiArrayDataType::Float16)}};
         },
         1},
        {"silu after a depthwise convolution split over threads",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 256, 30, 60});
             b.op("conv",
                  {{"x", "x"},
                   {"weight", b.constant("w", "fp32", {256, 1, 3, 3}, toDouble(randomValues(256 * 9, 84)))},
                   {"bias", b.constant("bias", "fp32", {256}, toDouble(randomValues(256, 85)))},
                   {"groups", b.constInt("g", 256)},
                   {"pad_type", b.constString("pt", "same")}},
                  {"h", "fp32", {1, 256, 30, 60}});
             b.op("silu", {{"x", "h"}}, {"out", "fp32", {1, 256, 30, 60}});
             b.output("out");
             return Inputs{{"x", randomArray({1, 256, 30, 60}, 86)}};
         },
         1},
        {"relu after an fp16 depthwise convolution of column stride 2 over an odd width, split over threads",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 64, 41, 37});
             b.op("conv",
                  {{"x", "x"},
                   {"weight", b.constant("w", "fp32", {64, 1, 3, 3}, toDouble(randomValues(64 * 9, 87)))},
                   {"bias", b.constant("bias", "fp32", {64}, toDouble(randomValues(64, 88)))},
                   {"groups", b.constInt("g", 64)},
                   {"strides", b.constInts("s", {2, 2})},
                   {"pad_type", b.constString("pt", "custom")},
                   {"pad", b.constInts("p", {1, 1, 1, 1})}},
                  {"h", "fp16", {1, 64, 21, 19}});
             b.op("relu", {{"x", "h"}}, {"out", "fp16", {1, 64, 21, 19}});
             b.output("out");
             return Inputs{{"x", randomArray({1, 64, 41, 37}, 89)}};
         },
         1},
        {"relu after an fp16 unfolded convolution over many positions, split over threads",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 1, 201, 127});
             b.op("conv",
                  {{"x", "x"},
                   {"weight", b.constant("w", "fp32", {64, 1, 3, 3}, toDouble(randomValues(64 * 9, 90)))},
                   {"bias", b.constant("bias", "fp32", {64}, toDouble(randomValues(64, 91)))},
                   {"strides", b.constInts("s", {2, 2})},
                   {"pad_type", b.constString("pt", "custom")},
                   {"pad", b.constInts("p", {1, 1, 1, 1})}},
                  {"h", "fp16", {1, 64, 101, 64}});
             b.op("relu", {{"x", "h"}}, {"out", "fp16", {1, 64, 101, 64}});
             b.output("out");
             return Inputs{{"x", randomArray({1, 1, 201, 127}, 92)}};
         },
         1},
        {"relu after an fp16 pointwise convolution read in place, with bias",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 64, 20, 24});
             b.op("conv",
                  {{"x", "x"},
                   {"weight", b.constant("w", "fp32", {48, 64, 1, 1}, toDouble(randomValues(48 * 64, 93)))},
                   {"bias", b.constant("bias", "fp32", {48}, toDouble(randomValues(48, 94)))}},
                  {"h", "fp16", {1, 48, 20, 24}});
             b.op("relu", {{"x", "h"}}, {"out", "fp16", {1, 48, 20, 24}});
             b.output("out");
             return Inputs{{"x", randomArray({1, 64, 20, 24}, 95)}};
         },
         1},
        {"relu after an fp16 convolution with a prepared weight over few positions",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {2, 32, 6, 9});
             b.op("conv",
                  {{"x", "x"},
                   {"weight",
                    b.constant("w", "fp32", {48, 32, 3, 3}, toDouble(randomValues(48 * 32 * 9, 96)))},
                   {"bias", b.constant("bias", "fp32", {48}, toDouble(randomValues(48, 97)))},
                   {"pad_type", b.constString("pt", "same")}},
                  {"h", "fp16", {2, 48, 6, 9}});
             b.op("relu", {{"x", "h"}}, {"out", "fp16", {2, 48, 6, 9}});
             b.output("out");
             return Inputs{{"x", randomArray({2, 32, 6, 9}, 98)}};
         },
         1},
        {"activation declaring another type stays",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {5, 16});
             b.op("linear", {{"x", "x"}, {"weight", weight(b, "w", "fp32", 12, 16, 79)}},
                  {"h", "fp32", {5, 12}});
             b.op("tanh", {{"x", "h"}}, {"out", "fp16", {5, 12}});
             b.output("out");
             return Inputs{{"x", randomArray({5, 16}, 80)}};
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder b("ios17");
        const Inputs inputs = c.build(b);
        expectFusedBitsAtEveryWidth(b, inputs, c.stepsSaved);
    }
}

// A convolution read only by a depthwise one runs with it band by band; the two one by one are the
// reference. Sizes are odd so bands, lanes and borders end unevenly.
TEST_F(ExecutionPlanTest, ConvolutionPairsRunBandByBandWithTheBitsOfTheTwo) {
    struct ConvSpec {
        std::string name, dtype;
        std::vector<int64_t> weight; // [C_out, 1, kernel...]
        int64_t groups;
        std::vector<int64_t> strides, pad, dilations, out;
        bool bias;
        uint32_t seed;
    };
    auto conv = [](ModelFolderBuilder &b, const std::string &x, const ConvSpec &c) {
        int64_t n = 1;
        for (int64_t d : c.weight)
            n *= d;
        auto w = randomValues(static_cast<std::size_t>(n), c.seed);
        std::map<std::string, std::string> args{
            {"x", x},
            {"weight", b.constant(c.name + "_w", "fp32", c.weight, toDouble(w))},
            {"groups", b.constInt(c.name + "_g", c.groups)},
            {"strides", b.constInts(c.name + "_s", c.strides)},
            {"dilations", b.constInts(c.name + "_d", c.dilations)},
            {"pad_type", b.constString(c.name + "_pt", "custom")},
            {"pad", b.constInts(c.name + "_p", c.pad)}};
        if (c.bias)
            args["bias"] =
                b.constant(c.name + "_b", "fp32", {c.weight[0]},
                           toDouble(randomValues(static_cast<std::size_t>(c.weight[0]), c.seed + 1)));
        b.op("conv", args, {c.name, c.dtype, c.out});
        return c.name;
    };
    struct PairCase {
        const char *name;
        std::function<Inputs(ModelFolderBuilder &)> build;
        std::size_t stepsSaved;
    };
    const std::vector<PairCase> cases = {
        {"a front end: one channel to 48, relu, depthwise, fp16, non-finite inputs, split over threads",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 1, 301, 75});
             const auto h = conv(
                 b, "x",
                 {"h", "fp16", {48, 1, 3, 3}, 1, {2, 2}, {1, 1, 1, 1}, {1, 1}, {1, 48, 151, 38}, true, 11});
             b.op("relu", {{"x", h}}, {"r", "fp16", {1, 48, 151, 38}});
             conv(b, "r",
                  {"y", "fp16", {48, 1, 3, 3}, 48, {2, 2}, {1, 1, 1, 1}, {1, 1}, {1, 48, 76, 19}, true, 13});
             b.output("y");
             auto x = randomArray({1, 1, 301, 75}, 15);
             float *v = x->dataPointer<float>();
             v[0] = std::numeric_limits<float>::infinity();
             v[80 * 75 + 3] = std::numeric_limits<float>::quiet_NaN();
             v[300 * 75 + 74] = -std::numeric_limits<float>::infinity();
             return Inputs{{"x", x}};
         },
         2},
        {"two images, a depthwise convolution with two outputs per channel, silu, a dilated strided one",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {2, 12, 29, 23});
             const auto h = conv(
                 b, "x",
                 {"h", "fp32", {24, 1, 3, 3}, 12, {1, 1}, {1, 1, 1, 1}, {1, 1}, {2, 24, 29, 23}, false, 21});
             b.op("silu", {{"x", h}}, {"s", "fp32", {2, 24, 29, 23}});
             conv(b, "s",
                  {"y", "fp32", {24, 1, 5, 3}, 24, {2, 3}, {3, 2, 0, 1}, {2, 1}, {2, 24, 13, 8}, true, 23});
             b.output("y");
             return Inputs{{"x", randomArray({2, 12, 29, 23}, 25)}};
         },
         2},
        {"over one dimension, fp16 between and fp32 after",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 8, 203});
             const auto h =
                 conv(b, "x", {"h", "fp16", {16, 1, 5}, 8, {1}, {2, 2}, {1}, {1, 16, 203}, true, 31});
             conv(b, "h", {"y", "fp32", {16, 1, 7}, 16, {1}, {3, 3}, {1}, {1, 16, 203}, true, 33});
             b.output("y");
             return Inputs{{"x", randomArray({1, 8, 203}, 35)}};
         },
         1},
        {"padding wider than the kernel: whole bands of zeros",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 4, 5, 6});
             const auto h =
                 conv(b, "x",
                      {"h", "fp32", {4, 1, 3, 3}, 4, {1, 1}, {0, 0, 0, 0}, {1, 1}, {1, 4, 3, 4}, true, 41});
             conv(b, "h",
                  {"y", "fp32", {4, 1, 3, 3}, 4, {1, 1}, {40, 5, 5, 5}, {1, 1}, {1, 4, 46, 12}, true, 43});
             b.output("y");
             return Inputs{{"x", randomArray({1, 4, 5, 6}, 45)}};
         },
         1},
        {"a non-finite weight in the second: paired, run one by one",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 3, 17, 19});
             const auto h = conv(
                 b, "x",
                 {"h", "fp32", {3, 1, 3, 3}, 3, {1, 1}, {1, 1, 1, 1}, {1, 1}, {1, 3, 17, 19}, false, 51});
             std::vector<float> w = randomValues(27, 53);
             w[13] = std::numeric_limits<float>::infinity();
             b.op("conv",
                  {{"x", h},
                   {"weight", b.constant("y_w", "fp32", {3, 1, 3, 3}, toDouble(w))},
                   {"groups", b.constInt("y_g", 3)},
                   {"pad_type", b.constString("y_pt", "same")}},
                  {"y", "fp32", {1, 3, 17, 19}});
             b.output("y");
             return Inputs{{"x", randomArray({1, 3, 17, 19}, 55)}};
         },
         1},
        {"the first's result also an output: no pair",
         [&](ModelFolderBuilder &b) {
             b.input("x", "fp32", {1, 3, 9, 9});
             const auto h =
                 conv(b, "x",
                      {"h", "fp32", {3, 1, 3, 3}, 3, {1, 1}, {1, 1, 1, 1}, {1, 1}, {1, 3, 9, 9}, true, 61});
             conv(b, h, {"y", "fp32", {3, 1, 3, 3}, 3, {1, 1}, {1, 1, 1, 1}, {1, 1}, {1, 3, 9, 9}, true, 63});
             b.output("y").output("h");
             return Inputs{{"x", randomArray({1, 3, 9, 9}, 65)}};
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder b("ios17");
        const Inputs inputs = c.build(b);
        expectFusedBitsAtEveryWidth(b, inputs, c.stepsSaved);
    }
}

TEST_F(ExecutionPlanTest, PassesOverDyingInputsLeaveTheCallersArraysAlone) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {3, 5});
    b.op("exp", {{"x", "x"}}, {"e", "fp32", {3, 5}});
    b.op("add", {{"x", "e"}, {"y", b.constFloat("one", "fp32", 1.0)}}, {"out", "fp32", {3, 5}});
    b.output("out");
    auto program = load(b, true);
    const auto x = randomArray({3, 5}, 18);
    const std::vector<float> before = x->toFloatVector();
    const auto first = run(*program, {{"x", x}}).at("out");
    EXPECT_EQ(x->toFloatVector(), before);
    expectSameBits(run(*program, {{"x", x}}).at("out"), first, "again");
}

// Contiguous slices and splits hand on the input's storage instead of copying it; strided ones
// copy. A pass that may write over a dying input must leave a view's siblings and parent intact.
TEST_F(ExecutionPlanTest, ContiguousSlicesAndSplitsShareStorage) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {4, 3, 5});
    b.op("exp", {{"x", "x"}}, {"e", "fp32", {4, 3, 5}});
    b.op("split", {{"x", "e"}, {"axis", b.constInt("zero", 0)}, {"split_sizes", b.constInts("ss", {1, 3})}},
         {{"p", "fp32", {1, 3, 5}}, {"q", "fp32", {3, 3, 5}}});
    b.op("slice_by_index",
         {{"x", "e"}, {"begin", b.constInts("rb", {2, 1, 0})}, {"end", b.constInts("re", {3, 3, 5})}},
         {"rows", "fp32", {1, 2, 5}});
    b.op("slice_by_size",
         {{"x", "e"}, {"begin", b.constInts("cb", {0, 0, 1})}, {"size", b.constInts("cs", {4, 3, 2})}},
         {"cols", "fp32", {4, 3, 2}});
    b.op("transpose", {{"x", "rows"}, {"perm", b.constInts("unit", {1, 0, 2})}},
         {"moved", "fp32", {2, 1, 5}});
    b.op("transpose", {{"x", "rows"}, {"perm", b.constInts("swap", {0, 2, 1})}},
         {"swapped", "fp32", {1, 5, 2}});
    // p dies into this chain while q, rows and e itself are still to be read.
    b.op("mul", {{"x", "p"}, {"y", b.constFloat("minus", "fp32", -1.0)}}, {"np", "fp32", {1, 3, 5}});
    b.op("relu", {{"x", "np"}}, {"rp", "fp32", {1, 3, 5}});
    b.op("add", {{"x", "q"}, {"y", b.constFloat("one", "fp32", 1.0)}}, {"q1", "fp32", {3, 3, 5}});
    b.output("rp").output("q").output("q1").output("rows").output("cols").output("e").output("moved").output(
        "swapped");
    auto program = load(b, true);
    const auto x = randomArray({4, 3, 5}, 51);
    const std::vector<float> xs = x->toFloatVector();
    for (int round = 0; round < 2; ++round) {
        const auto out = run(*program, {{"x", x}});
        const Tensor &e = out.at("e");
        auto sameOwner = [&](const Tensor &t) {
            return !t.floats.owner_before(e.floats) && !e.floats.owner_before(t.floats);
        };
        EXPECT_TRUE(sameOwner(out.at("q")));
        EXPECT_TRUE(sameOwner(out.at("rows")));
        EXPECT_FALSE(sameOwner(out.at("cols")));
        EXPECT_TRUE(sameOwner(out.at("moved")));
        EXPECT_FALSE(sameOwner(out.at("swapped")));
        auto ex = [&](int i, int j, int k) {
            return std::exp(xs[static_cast<std::size_t>((i * 3 + j) * 5 + k)]);
        };
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 5; ++k) {
                EXPECT_FLOAT_EQ(out.at("rp").f()[j * 5 + k], 0.0f);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_FLOAT_EQ(e.f()[(i * 3 + j) * 5 + k], ex(i, j, k));
                    if (i > 0) {
                        EXPECT_FLOAT_EQ(out.at("q").f()[((i - 1) * 3 + j) * 5 + k], ex(i, j, k));
                        EXPECT_FLOAT_EQ(out.at("q1").f()[((i - 1) * 3 + j) * 5 + k], ex(i, j, k) + 1.0f);
                    }
                    if (k >= 1 && k < 3) {
                        EXPECT_FLOAT_EQ(out.at("cols").f()[(i * 3 + j) * 2 + k - 1], ex(i, j, k));
                    }
                }
                if (j >= 1) {
                    EXPECT_FLOAT_EQ(out.at("rows").f()[(j - 1) * 5 + k], ex(2, j, k));
                    EXPECT_FLOAT_EQ(out.at("moved").f()[(j - 1) * 5 + k], ex(2, j, k));
                    EXPECT_FLOAT_EQ(out.at("swapped").f()[k * 2 + j - 1], ex(2, j, k));
                }
            }
    }
}

TEST_F(ExecutionPlanTest, ChainShapeContradictingItsDeclarationStillFails) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {2, 4});
    b.op("relu", {{"x", "x"}}, {"r", "fp32", {2, 5}});
    b.op("exp", {{"x", "r"}}, {"out", "fp32", {2, 5}});
    b.output("out");
    auto program = load(b, true);
    EXPECT_THROW(run(*program, {{"x", randomArray({2, 4}, 1)}}), std::exception);
}

TEST_F(ExecutionPlanTest, RepeatedPredictionsReuseBuffersAndStayCorrect) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {64, 256});
    const auto gamma = b.constant("gamma", "fp32", {256}, toDouble(randomValues(256, 3)));
    b.op("layer_norm", {{"x", "x"}, {"axes", b.constInts("axes", {-1})}, {"gamma", gamma}},
         {"n", "fp32", {64, 256}});
    b.op("transpose", {{"x", "n"}, {"perm", b.constInts("perm", {1, 0})}}, {"t", "fp32", {256, 64}});
    b.op("softmax", {{"x", "t"}, {"axis", b.constInt("axis", -1)}}, {"s", "fp32", {256, 64}});
    b.op("reshape", {{"x", "s"}, {"shape", b.constInts("shape", {64, 256})}}, {"r", "fp32", {64, 256}});
    b.op("mul", {{"x", "r"}, {"y", "x"}}, {"out", "fp32", {64, 256}});
    b.output("out");
    auto program = load(b, true);
    const auto first = randomArray({64, 256}, 21), second = randomArray({64, 256}, 22);
    const auto expectedFirst = run(*load(b, true), {{"x", first}}).at("out");
    const auto expectedSecond = run(*load(b, true), {{"x", second}}).at("out");

    expectSameBits(run(*program, {{"x", first}}).at("out"), expectedFirst, "first");
    const std::size_t afterFirst = program->bufferPool().freshAllocations();
    EXPECT_GT(afterFirst, 0u);
    // Alternating inputs: stale contents of recycled buffers must never show through.
    for (int k = 0; k < 3; ++k) {
        expectSameBits(run(*program, {{"x", second}}).at("out"), expectedSecond, "second");
        expectSameBits(run(*program, {{"x", first}}).at("out"), expectedFirst, "first again");
    }
    EXPECT_EQ(program->bufferPool().freshAllocations(), afterFirst);
    EXPECT_GT(program->bufferPool().cachedBytes(), 0u);
}

TEST_F(ExecutionPlanTest, ConcurrentPredictionsOnOneModelMatchSerialOnes) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {32, 512});
    const auto w = b.constant("w", "fp32", {512, 512}, toDouble(randomValues(512 * 512, 5)));
    b.op("linear", {{"x", "x"}, {"weight", w}}, {"h", "fp32", {32, 512}});
    b.op("silu", {{"x", "h"}}, {"a", "fp32", {32, 512}});
    b.op("add", {{"x", "a"}, {"y", "x"}}, {"r", "fp32", {32, 512}});
    b.op("layer_norm", {{"x", "r"}, {"axes", b.constInts("axes", {-1})}}, {"out", "fp32", {32, 512}});
    b.output("out");
    const fs::path folder = b.write(dir, "Concurrent");
    auto model = platform::coreml::MLModel::load(folder);
    constexpr int kThreads = 4, kRounds = 6;
    std::vector<std::shared_ptr<MLMultiArray>> inputs;
    std::vector<std::vector<float>> expected;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(randomArray({32, 512}, static_cast<uint32_t>(100 + t)));
        platform::coreml::MLDictionaryFeatureProvider p({{"x", inputs.back()}});
        expected.push_back(model->prediction(p)->featureValue("out")->multiArrayValue()->toFloatVector());
    }
    std::vector<std::vector<std::vector<float>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            platform::coreml::MLDictionaryFeatureProvider p({{"x", inputs[static_cast<std::size_t>(t)]}});
            for (int r = 0; r < kRounds; ++r)
                got[static_cast<std::size_t>(t)].push_back(
                    model->prediction(p)->featureValue("out")->multiArrayValue()->toFloatVector());
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (const auto &result : got[static_cast<std::size_t>(t)])
            EXPECT_EQ(result, expected[static_cast<std::size_t>(t)]) << "thread " << t;
}

TEST_F(ExecutionPlanTest, PackedWeightsReplaceThePlainCopyAndMatchADirectProduct) {
    // y = x * W (+ bias) in double precision, W given as [k, n]; and the sum of |terms| per value,
    // which bounds a float sum's error.
    struct PackingReference {
        std::vector<double> values, magnitude;
    };
    auto reference = [](const std::vector<float> &x, const std::vector<float> &w, bool wIsNk, int64_t k,
                        int64_t n, const std::vector<float> &bias) {
        const auto m = static_cast<int64_t>(x.size()) / k;
        PackingReference r{std::vector<double>(static_cast<std::size_t>(m * n)),
                           std::vector<double>(static_cast<std::size_t>(m * n))};
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) {
                double sum = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(j)], mag = std::fabs(sum);
                for (int64_t p = 0; p < k; ++p) {
                    const double term = double(x[static_cast<std::size_t>(i * k + p)]) *
                                        w[static_cast<std::size_t>(wIsNk ? j * k + p : p * n + j)];
                    sum += term;
                    mag += std::fabs(term);
                }
                r.values[static_cast<std::size_t>(i * n + j)] = sum;
                r.magnitude[static_cast<std::size_t>(i * n + j)] = mag;
            }
        return r;
    };
    struct PackingCase {
        const char *name;
        std::vector<int64_t> xShape;
        int64_t k, n;
        const char *op; // "linear", "matmul" (W stored [k, n]) or "matmul_ty" (W stored [n, k])
        bool bias;
        bool sharedWeight; // also read by a second step: stays plain
    };
    const std::vector<PackingCase> cases = {
        {"linear with bias, last panel partial", {3, 70, 80}, 80, 1000, "linear", true, false},
        {"linear split over threads, rows not a multiple of 16",
         {100, 512},
         512,
         1536,
         "linear",
         false,
         false},
        {"matmul by a constant [k, n] over a batch", {2, 50, 256}, 256, 384, "matmul", false, false},
        {"matmul by a constant read transposed", {45, 256}, 256, 384, "matmul_ty", false, false},
        {"matmul of a vector", {256}, 256, 384, "matmul", false, false},
        {"weight read by two steps stays plain", {20, 256}, 256, 512, "linear", true, true},
    };
    const bool packs = platform::dsp::packedProductsAvailable(256, 512);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder b("ios17");
        const bool nk = std::string(c.op) != "matmul";
        std::vector<float> w = randomValues(static_cast<std::size_t>(c.k * c.n), 91);
        const std::vector<int64_t> wShape =
            nk ? std::vector<int64_t>{c.n, c.k} : std::vector<int64_t>{c.k, c.n};
        const std::vector<float> bias =
            c.bias ? randomValues(static_cast<std::size_t>(c.n), 92) : std::vector<float>{};
        std::vector<int64_t> outShape = c.xShape;
        outShape.back() = c.n;
        b.input("x", "fp32", c.xShape);
        const std::string weightName = b.constant("w", "fp32", wShape, toDouble(w));
        auto addProduct = [&](const std::string &out) {
            if (std::string(c.op) == "linear") {
                std::map<std::string, std::string> args = {{"x", "x"}, {"weight", weightName}};
                if (c.bias)
                    args["bias"] = b.constant("bias" + out, "fp32", {c.n}, toDouble(bias));
                b.op("linear", args, {out, "fp32", outShape});
            } else {
                b.op("matmul",
                     {{"x", "x"},
                      {"y", weightName},
                      {"transpose_x", b.constBool("tx" + out, false)},
                      {"transpose_y", b.constBool("ty" + out, nk)}},
                     {out, "fp32", outShape});
            }
            b.output(out);
        };
        addProduct("y");
        if (c.sharedWeight)
            addProduct("y2");
        const std::vector<float> x = randomValues(static_cast<std::size_t>(product(c.xShape)), 93);
        auto program = load(b, true);
        const std::size_t packedExpected = packs && !c.sharedWeight ? 1 : 0;
        EXPECT_EQ(program->packedWeightCount(), packedExpected);
        // The packed copy replaces the plain one: at most its padding is added.
        const int64_t biases = c.bias ? (c.sharedWeight ? 2 : 1) : 0;
        const double plainBytes = double((c.k * c.n + biases * c.n) * 4);
        EXPECT_LE(double(program->constantBytes()), plainBytes * 1.07 + 1024);
        const Inputs inputs{{"x", makeArray(c.xShape, x)}};
        const PackingReference expected = reference(x, w, nk, c.k, c.n, bias);
        std::optional<Tensor> serial;
        for (int width : {1, 3, 8}) {
            ComputeThreads::setWidth(width);
            const auto results = run(*program, inputs);
            const Tensor &y = results.at("y");
            ASSERT_EQ(y.shape, outShape);
            for (std::size_t i = 0; i < expected.values.size(); ++i)
                ASSERT_NEAR(y.f()[i], expected.values[i], 1e-6 * expected.magnitude[i] + 1e-30)
                    << "value " << i << " at width " << width;
            if (c.sharedWeight)
                expectSameBits(results.at("y2"), y, "second reader");
            if (serial)
                expectSameBits(y, *serial, "width " + std::to_string(width));
            else
                serial = y;
        }
    }
}

namespace {

// A convolution with custom padding [before0, after0, ...] (or "same" / "same_lower" when `padType`
// says so); 1-D to 3-D.
struct PreparedConvCase {
    const char *name;
    std::vector<int64_t> x; // [N, C, spatial...]
    int64_t cout;
    std::vector<int64_t> kernel, stride, dilation, pad;
    int64_t groups;
    const char *padType;
};

// The convolution in double precision, and per value the sum of |terms| that bounds a float sum's
// error, over geometry lifted to 3-D.
struct PreparedConvReference {
    std::vector<int64_t> shape;
    std::vector<double> values, magnitude;
};

PreparedConvReference preparedConvReference(const PreparedConvCase &c, const std::vector<float> &x,
                                            const std::vector<float> &w, const std::vector<float> &bias) {
    const std::size_t S = c.x.size() - 2;
    auto lift = [&](const std::vector<int64_t> &v, int64_t fill) {
        std::vector<int64_t> r(3, fill);
        for (std::size_t i = 0; i < v.size(); ++i)
            r[3 - v.size() + i] = v[i];
        return r;
    };
    std::vector<int64_t> in(c.x.begin() + 2, c.x.end()), out(S), before(S);
    for (std::size_t i = 0; i < S; ++i) {
        const int64_t keff = (c.kernel[i] - 1) * c.dilation[i] + 1, st = c.stride[i];
        int64_t b = c.pad[2 * i], a = c.pad[2 * i + 1];
        if (std::string(c.padType) != "custom") {
            const int64_t total = std::max<int64_t>(0, ((in[i] + st - 1) / st - 1) * st + keff - in[i]);
            b = std::string(c.padType) == "same" ? total / 2 : total - total / 2;
            a = total - b;
        }
        before[i] = b;
        out[i] = (in[i] + b + a - keff) / st + 1;
    }
    const auto I = lift(in, 1), O = lift(out, 1), K = lift(c.kernel, 1), St = lift(c.stride, 1),
               D = lift(c.dilation, 1), P = lift(before, 0);
    const int64_t N = c.x[0], Cin = c.x[1], Cig = Cin / c.groups, Cog = c.cout / c.groups;
    PreparedConvReference r;
    r.shape = {N, c.cout};
    r.shape.insert(r.shape.end(), out.begin(), out.end());
    for (int64_t n = 0; n < N; ++n)
        for (int64_t o = 0; o < c.cout; ++o)
            for (int64_t od = 0; od < O[0]; ++od)
                for (int64_t oh = 0; oh < O[1]; ++oh)
                    for (int64_t ow = 0; ow < O[2]; ++ow) {
                        double sum = bias[static_cast<std::size_t>(o)], mag = std::fabs(sum);
                        for (int64_t ci = 0; ci < Cig; ++ci)
                            for (int64_t kd = 0; kd < K[0]; ++kd)
                                for (int64_t kh = 0; kh < K[1]; ++kh)
                                    for (int64_t kw = 0; kw < K[2]; ++kw) {
                                        const int64_t id = od * St[0] - P[0] + kd * D[0],
                                                      ih = oh * St[1] - P[1] + kh * D[1],
                                                      iw = ow * St[2] - P[2] + kw * D[2];
                                        if (id < 0 || id >= I[0] || ih < 0 || ih >= I[1] || iw < 0 ||
                                            iw >= I[2])
                                            continue;
                                        const int64_t xi =
                                            (((n * Cin + o / Cog * Cig + ci) * I[0] + id) * I[1] + ih) *
                                                I[2] +
                                            iw;
                                        const int64_t wi =
                                            (((o * Cig + ci) * K[0] + kd) * K[1] + kh) * K[2] + kw;
                                        const double term = double(x[static_cast<std::size_t>(xi)]) *
                                                            w[static_cast<std::size_t>(wi)];
                                        sum += term;
                                        mag += std::fabs(term);
                                    }
                        r.values.push_back(sum);
                        r.magnitude.push_back(mag);
                    }
    return r;
}

} // namespace

TEST_F(ExecutionPlanTest, PreparedConvolutionWeightsMatchThePlainPath) {
    const std::vector<PreparedConvCase> cases = {
        {"1-D same, several position tiles and a partial one",
         {1, 512, 60},
         256,
         {5},
         {1},
         {1},
         {0, 0},
         1,
         "same"},
        {"1-D strided and dilated, uneven pads, batch of two",
         {2, 96, 61},
         192,
         {5},
         {2},
         {2},
         {3, 1},
         1,
         "custom"},
        {"2-D two groups, strides and dilations differing per axis",
         {1, 128, 9, 11},
         256,
         {3, 3},
         {2, 1},
         {1, 2},
         {1, 0, 2, 1},
         2,
         "custom"},
        {"2-D pointwise keeps its plain weight",
         {1, 256, 6, 10},
         320,
         {1, 1},
         {1, 1},
         {1, 1},
         {0, 0, 0, 0},
         1,
         "custom"},
        {"2-D even kernel, same", {1, 64, 8, 8}, 128, {4, 4}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 1, "same"},
        {"2-D one row of taps, the positions' run cut by each tile",
         {1, 256, 2, 61},
         128,
         {1, 9},
         {1, 2},
         {1, 1},
         {0, 0, 4, 4},
         1,
         "custom"},
        {"3-D same_lower, output channels not a whole panel",
         {1, 32, 3, 4, 5},
         250,
         {3, 3, 3},
         {1, 2, 1},
         {1, 1, 1},
         {0, 0, 0, 0, 0, 0},
         1,
         "same_lower"},
        {"1-D over many positions keeps its plain weight",
         {1, 64, 200},
         128,
         {3},
         {1},
         {1},
         {1, 1},
         1,
         "custom"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> wShape{c.cout, c.x[1] / c.groups};
        wShape.insert(wShape.end(), c.kernel.begin(), c.kernel.end());
        const auto x = randomValues(static_cast<std::size_t>(product(c.x)), 61);
        const auto w = randomValues(static_cast<std::size_t>(product(wShape)), 62);
        const auto bias = randomValues(static_cast<std::size_t>(c.cout), 63);
        const PreparedConvReference expected = preparedConvReference(c, x, w, bias);
        ModelFolderBuilder b("ios17");
        b.input("x", "fp32", c.x);
        b.op("conv",
             {{"x", "x"},
              {"weight", b.constant("w", "fp32", wShape, toDouble(w))},
              {"bias", b.constant("b", "fp32", {c.cout}, toDouble(bias))},
              {"strides", b.constInts("s", c.stride)},
              {"dilations", b.constInts("d", c.dilation)},
              {"pad", b.constInts("p", c.pad)},
              {"pad_type", b.constString("pt", c.padType)},
              {"groups", b.constInt("g", c.groups)}},
             {"y", "fp32", expected.shape});
        b.output("y");
        mil::setProductWeightPrepacking(false);
        auto plain = load(b, true);
        mil::setProductWeightPrepacking(true);
        auto prepared = load(b, true);
        const int64_t k = product(wShape) / c.cout, n = c.cout / c.groups;
        EXPECT_EQ(plain->packedWeightCount(), 0u);
        const bool pointwise = product(c.kernel) == 1;
        const bool fewPositions = product(expected.shape) / (expected.shape[0] * c.cout) <= 64;
        EXPECT_EQ(prepared->packedWeightCount(),
                  !pointwise && fewPositions && platform::dsp::packedProductsAvailable(k, n) ? 1u : 0u);
        // The prepared weight replaces the plain one: at most its padding is added.
        const double plainBytes = double(product(wShape) + c.cout) * 4;
        EXPECT_LE(double(prepared->constantBytes()), plainBytes * 1.07 + 1024);
        const Inputs inputs{{"x", makeArray(c.x, x)}};
        ComputeThreads::setWidth(1);
        const Tensor reference = run(*plain, inputs).at("y");
        std::optional<Tensor> first;
        for (int width : {1, 3, 8}) {
            ComputeThreads::setWidth(width);
            const Tensor y = run(*prepared, inputs).at("y");
            ASSERT_EQ(y.shape, expected.shape);
            for (std::size_t i = 0; i < expected.values.size(); ++i) {
                const double bound = 1e-6 * expected.magnitude[i] + 1e-30;
                ASSERT_NEAR(y.f()[i], expected.values[i], bound) << "value " << i << " at width " << width;
                ASSERT_NEAR(y.f()[i], reference.f()[i], 2 * bound)
                    << "value " << i << " against the plain path";
            }
            if (first)
                expectSameBits(y, *first, "width " + std::to_string(width));
            else
                first = y;
        }
    }
}

TEST_F(ExecutionPlanTest, RepeatedPredictionsLeaseAllTheirWorkMemoryFromTheFirst) {
    // Every kernel with work memory: a prepared (short input, batch of eight) and two plain
    // convolutions (unfolded input), a transposed one, an LSTM both ways, a GRU, a reduction and a
    // resampling; the prepared convolution and the attention are large enough to be split over
    // threads.
    ModelFolderBuilder b("ios18");
    b.input("x", "fp32", {1, 128, 400});
    b.input("p", "fp32", {8, 512, 64});
    b.op("conv",
         {{"x", "p"},
          {"weight", b.constant("w0", "fp32", {256, 512, 3}, toDouble(randomValues(256 * 512 * 3, 70)))},
          {"pad_type", b.constString("pt0", "same")}},
         {"cp", "fp32", {8, 256, 64}});
    b.input("q", "fp32", {8, 288, 32});
    b.input("s", "fp32", {6, 2, 24});
    b.op("conv",
         {{"x", "x"},
          {"weight", b.constant("w1", "fp32", {256, 128, 3}, toDouble(randomValues(256 * 128 * 3, 71)))},
          {"pad_type", b.constString("pt1", "same")}},
         {"c1", "fp32", {1, 256, 400}});
    b.op("conv",
         {{"x", "c1"},
          {"weight", b.constant("w2", "fp32", {8, 256, 5}, toDouble(randomValues(8 * 256 * 5, 72)))},
          {"strides", b.constInts("s2", {2})}},
         {"c2", "fp32", {1, 8, 198}});
    b.op("conv_transpose",
         {{"x", "c2"},
          {"weight", b.constant("w3", "fp32", {8, 4, 4}, toDouble(randomValues(8 * 4 * 4, 73)))},
          {"strides", b.constInts("s3", {2})}},
         {"c3", "fp32", {1, 4, 398}});
    b.op("scaled_dot_product_attention", {{"query", "q"}, {"key", "q"}, {"value", "q"}},
         {"att", "fp32", {8, 288, 32}});
    const int64_t H = 16;
    b.op("lstm",
         {{"x", "s"},
          {"initial_h", b.constant("h0", "fp32", {2, 2 * H}, std::vector<double>(4 * H, 0.1))},
          {"initial_c", b.constant("c0", "fp32", {2, 2 * H}, std::vector<double>(4 * H, -0.1))},
          {"weight_ih", b.constant("wih", "fp32", {4 * H, 24}, toDouble(randomValues(4 * H * 24, 74)))},
          {"weight_hh", b.constant("whh", "fp32", {4 * H, H}, toDouble(randomValues(4 * H * H, 75)))},
          {"weight_ih_back", b.constant("wihb", "fp32", {4 * H, 24}, toDouble(randomValues(4 * H * 24, 76)))},
          {"weight_hh_back", b.constant("whhb", "fp32", {4 * H, H}, toDouble(randomValues(4 * H * H, 77)))},
          {"direction", b.constString("dir", "bidirectional")},
          {"output_sequence", b.constBool("seq", true)}},
         {{"lstm", "fp32", {6, 2, 2 * H}}, {"lstm_h", "fp32", {2, 2 * H}}, {"lstm_c", "fp32", {2, 2 * H}}});
    b.op("gru",
         {{"x", "s"},
          {"initial_h", b.constant("g0", "fp32", {2, H}, std::vector<double>(2 * H, 0.2))},
          {"weight_ih", b.constant("gih", "fp32", {3 * H, 24}, toDouble(randomValues(3 * H * 24, 78)))},
          {"weight_hh", b.constant("ghh", "fp32", {3 * H, H}, toDouble(randomValues(3 * H * H, 79)))},
          {"output_sequence", b.constBool("gseq", true)}},
         {{"gru", "fp32", {6, 2, H}}, {"gru_h", "fp32", {2, H}}});
    b.op("reduce_log_sum_exp",
         {{"x", "att"}, {"axes", b.constInts("r_axes", {-1})}, {"keep_dims", b.constBool("r_keep", false)}},
         {"lse", "fp32", {8, 288}});
    b.op("upsample_bilinear",
         {{"x", "c2"},
          {"scale_factor_height", b.constInt("u_h", 3)},
          {"scale_factor_width", b.constInt("u_w", 2)},
          {"align_corners", b.constBool("u_ac", false)}},
         {"up", "fp32", {1, 24, 396}});
    b.output("cp")
        .output("c3")
        .output("att")
        .output("lstm")
        .output("lstm_c")
        .output("gru")
        .output("lse")
        .output("up");
    ComputeThreads::setWidth(4);
    auto program = load(b, true);
    EXPECT_EQ(program->packedWeightCount(), platform::dsp::packedProductsAvailable(512 * 3, 256) ? 1u : 0u);
    const Inputs first{{"x", randomArray({1, 128, 400}, 81)},
                       {"p", randomArray({8, 512, 64}, 87)},
                       {"q", randomArray({8, 288, 32}, 82)},
                       {"s", randomArray({6, 2, 24}, 83, 1.0f)}};
    const Inputs second{{"x", randomArray({1, 128, 400}, 84)},
                        {"p", randomArray({8, 512, 64}, 88)},
                        {"q", randomArray({8, 288, 32}, 85)},
                        {"s", randomArray({6, 2, 24}, 86, 1.0f)}};
    const auto expectedFirst = run(*program, first);
    const std::size_t allocations = program->scratchSpaces().allocations();
    EXPECT_GT(allocations, 0u);
    const auto expectedSecond = run(*load(b, true), second);
    for (int round = 0; round < 2; ++round) {
        // Work memory left by the other input's pass never shows through.
        for (const auto &[name, tensor] : run(*program, second))
            expectSameBits(tensor, expectedSecond.at(name), "second input: " + name);
        for (const auto &[name, tensor] : run(*program, first))
            expectSameBits(tensor, expectedFirst.at(name), "first input: " + name);
    }
    EXPECT_EQ(program->scratchSpaces().allocations(), allocations);
}

TEST(ScratchSpaceTest, LeasesReuseFreeBuffersAndReserveCoversAParallelPass) {
    mil::ScratchSpace space;
    {
        const auto a = space.lease(1000);
        const auto b = space.lease(500);
        EXPECT_NE(a.floats(), b.floats());
        EXPECT_EQ(space.allocations(), 2u);
    }
    {
        // The smallest free buffer that fits, then the largest free one enlarged.
        const auto small = space.lease(400);
        const auto large = space.lease(800);
        EXPECT_EQ(space.allocations(), 2u);
        const auto grown = space.lease(5000);
        EXPECT_EQ(space.allocations(), 3u);
    }
    space.reserve(4, 3000);
    const std::size_t reserved = space.allocations();
    EXPECT_EQ(reserved, 3u + 3u); // two enlarged, one new; the 5000 one already fits
    std::vector<mil::ScratchSpace::Lease> held;
    for (int k = 0; k < 4; ++k)
        held.push_back(space.lease(3000));
    EXPECT_EQ(space.allocations(), reserved);
    held.clear();
    EXPECT_GE(space.bytes(), 4u * 3000u * sizeof(float));
}

TEST_F(ExecutionPlanTest, OnlyPredictionsThatShareOutTheirWorkWakeTheComputeThreads) {
    // Big weights behind one-row products (a decoder's single step) keep all work on the caller:
    // waking the pool for them only burns CPU the caller needs. A window of rows does share out, and
    // so does an elementwise pass without any weight when it is wide enough to wake parked threads
    // for; a narrower one only shares with threads already awake, which it does not wake either.
    struct WarmCase {
        const char *name;
        int64_t rows;
        bool weights;
        bool warmsAfter;
    };
    const std::vector<WarmCase> cases = {{"one row", 1, true, false},
                                         {"256 rows", 256, true, true},
                                         {"no weights, one row", 1, false, false},
                                         {"no weights, 256 rows", 256, false, false},
                                         {"no weights, 1024 rows", 1024, false, true}};
    ComputeThreads::setWidth(4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder b("ios17");
        b.input("x", "fp32", {c.rows, 1024});
        if (c.weights) {
            const auto w = b.constant("w", "fp32", {1024, 1024}, toDouble(randomValues(1024 * 1024, 41)));
            b.op("linear", {{"x", "x"}, {"weight", w}}, {"out", "fp32", {c.rows, 1024}});
        } else {
            b.op("relu", {{"x", "x"}}, {"out", "fp32", {c.rows, 1024}});
        }
        b.output("out");
        auto program = load(b, true);
        EXPECT_EQ(program->warmsThreads(), c.weights) << "before the first prediction the weights decide";
        const Inputs inputs{{"x", randomArray({c.rows, 1024}, 42)}};
        const Tensor first = run(*program, inputs).at("out");
        EXPECT_EQ(program->warmsThreads(), c.warmsAfter);
        expectSameBits(run(*program, inputs).at("out"), first, "second prediction");
        EXPECT_EQ(program->warmsThreads(), c.warmsAfter);
    }
}

TEST_F(ExecutionPlanTest, ResultsDoNotDependOnTheThreadCount) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {2, 300, 256});
    const auto gamma = b.constant("gamma", "fp32", {256}, toDouble(randomValues(256, 31)));
    const auto beta = b.constant("beta", "fp32", {256}, toDouble(randomValues(256, 32)));
    b.op("layer_norm", {{"x", "x"}, {"axes", b.constInts("axes", {-1})}, {"gamma", gamma}, {"beta", beta}},
         {"n", "fp32", {2, 300, 256}});
    b.op("softmax", {{"x", "n"}, {"axis", b.constInt("axis", -1)}}, {"s", "fp32", {2, 300, 256}});
    b.op("softmax", {{"x", "n"}, {"axis", b.constInt("axis1", 1)}}, {"s1", "fp32", {2, 300, 256}});
    b.op("transpose", {{"x", "s"}, {"perm", b.constInts("perm", {0, 2, 1})}}, {"t", "fp32", {2, 256, 300}});
    b.op("batch_norm",
         {{"x", "t"},
          {"mean", b.constant("mean", "fp32", {256}, toDouble(randomValues(256, 33)))},
          {"variance", b.constant("var", "fp32", {256}, std::vector<double>(256, 2.0))}},
         {"bn", "fp32", {2, 256, 300}});
    b.op("sigmoid", {{"x", "bn"}}, {"g", "fp32", {2, 256, 300}});
    b.op("sub", {{"x", "s1"}, {"y", "n"}}, {"d", "fp32", {2, 300, 256}});
    b.output("g").output("d");
    auto program = load(b, true);
    const Inputs inputs{{"x", randomArray({2, 300, 256}, 34)}};
    ComputeThreads::setWidth(1);
    const auto serial = run(*program, inputs);
    ComputeThreads::setWidth(4);
    const auto parallel = run(*program, inputs);
    for (const auto &[name, tensor] : serial)
        expectSameBits(parallel.at(name), tensor, name);
}

TEST(BufferPoolTest, RecyclesSimilarSizesAndBoundsWhatItKeeps) {
    auto pool = BufferPool::create();
    {
        auto a = pool->floats(100000);
        auto b = pool->floats(50000);
        a[0] = 1.0f;
        b[0] = 2.0f;
    }
    EXPECT_EQ(pool->freshAllocations(), 2u);
    {
        auto again = pool->floats(90000); // the 400 kB block: within twice the request
        EXPECT_EQ(pool->freshAllocations(), 2u);
        auto small = pool->ints(20000); // 80 kB: the free 200 kB block is more than twice that
        EXPECT_EQ(pool->freshAllocations(), 3u);
    }
    auto tiny = pool->floats(4); // small buffers bypass the pool
    EXPECT_EQ(pool->freshAllocations(), 3u);
    {
        const BufferPool::Scope scope(pool.get());
        EXPECT_EQ(BufferPool::current(), pool.get());
        Tensor t = Tensor::make(mil::DataType::F32, {50000});
        EXPECT_EQ(pool->freshAllocations(), 3u);
    }
    EXPECT_EQ(BufferPool::current(), nullptr);

    // A length that keeps growing (flexible shapes) must not leave every size behind.
    auto growing = BufferPool::create();
    for (std::size_t count = 100000; count < 110000; count += 1000)
        growing->floats(count);
    EXPECT_EQ(growing->freshAllocations(), 10u);
    EXPECT_LE(growing->cachedBytes(), 2u * 109000u * 4u);
}

TEST(ParallelRangesTest, EveryItemOnceFromSeveralCallersAtOnce) {
    const int width = ComputeThreads::width();
    ComputeThreads::setWidth(4);
    auto cover = [](int64_t count) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
        mil::parallelRanges(count, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                seen[static_cast<std::size_t>(i)].fetch_add(1);
        });
        for (auto &s : seen)
            if (s.load() != 1)
                return false;
        return true;
    };
    for (int64_t count : {int64_t{1}, int64_t{100}, int64_t{65537}, int64_t{1} << 20})
        EXPECT_TRUE(cover(count)) << count;
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int r = 0; r < 20; ++r)
                good += cover(200000 + r) ? 1 : 0;
        });
    for (auto &c : callers)
        c.join();
    EXPECT_EQ(good.load(), 80);
    ComputeThreads::setWidth(width);
}
