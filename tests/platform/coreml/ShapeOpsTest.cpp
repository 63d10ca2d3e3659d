// Data-movement and creation ops against hand-computed or looped references.
#include "CoreMLTestSupport.h"

#include <cmath>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class ShapeOpsTest : public TempDirTest {};

} // namespace

TEST_F(ShapeOpsTest, SqueezeExpandSplitStackTile) {
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {1, 2, 1, 3});
    m.op("squeeze", {{"x", "x"}, {"axes", m.constInts("sa", {0, -2, 1})}}, {"sq", "fp32", {2, 3}});
    m.op("squeeze", {{"x", "x"}}, {"sq_all", "fp32", {2, 3}});
    m.op("expand_dims", {{"x", "sq"}, {"axes", m.constInts("ea", {-1, 0})}}, {"ex", "fp32", {1, 2, 3, 1}});
    m.op("split", {{"x", "sq"}, {"axis", m.constInt("one", 1)}, {"split_sizes", m.constInts("ss", {1, 2})}},
         {{"p0", "fp32", {2, 1}}, {"p1", "fp32", {2, 2}}});
    m.op("split", {{"x", "sq"}, {"axis", m.constInt("zero", 0)}, {"num_splits", m.constInt("two", 2)}},
         {{"q0", "fp32", {1, 3}}, {"q1", "fp32", {1, 3}}});
    m.op("stack", {{"values", "(q0, q1, q0)"}, {"axis", m.constInt("sax", -1)}}, {"st", "fp32", {1, 3, 3}});
    m.op("tile", {{"x", "sq"}, {"reps", m.constInts("reps", {2, 1})}}, {"ti", "fp32", {4, 3}});
    m.op("concat", {{"values", "(sq, sq)"}, {"axis", "one"}, {"interleave", m.constBool("il", true)}},
         {"il_out", "fp32", {2, 6}});
    for (const char *o : {"sq", "sq_all", "ex", "p0", "p1", "q1", "st", "ti", "il_out"})
        m.output(o);
    auto r = runModel(m, dir, {{"x", makeArray({1, 2, 1, 3}, countingValues(6, 0))}});
    EXPECT_EQ(r.at("sq")->shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(r.at("sq_all")->shape(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(r.at("ex")->shape(), (std::vector<int64_t>{1, 2, 3, 1}));
    EXPECT_EQ(r.at("p0")->toFloatVector(), (std::vector<float>{0, 3}));
    EXPECT_EQ(r.at("p1")->toFloatVector(), (std::vector<float>{1, 2, 4, 5}));
    EXPECT_EQ(r.at("q1")->toFloatVector(), (std::vector<float>{3, 4, 5}));
    EXPECT_EQ(r.at("st")->toFloatVector(), (std::vector<float>{0, 3, 0, 1, 4, 1, 2, 5, 2}));
    EXPECT_EQ(r.at("ti")->toFloatVector(), (std::vector<float>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
    // Interleaved concat along axis 1 alternates single slices of each input.
    EXPECT_EQ(r.at("il_out")->toFloatVector(), (std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

// Repeats along the last axis and a middle one too, where whole rows are copied repeatedly.
TEST_F(ShapeOpsTest, TileRepeatsEveryAxis) {
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {2, 1, 2});
    m.op("tile", {{"x", "x"}, {"reps", m.constInts("reps", {2, 3, 2})}}, {"t", "fp32", {4, 3, 4}});
    m.output("t");
    auto r = runModel(m, dir, {{"x", makeArray({2, 1, 2}, countingValues(4, 0))}});
    std::vector<float> expected;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k)
                expected.push_back(static_cast<float>((i % 2) * 2 + k % 2));
    EXPECT_EQ(r.at("t")->shape(), (std::vector<int64_t>{4, 3, 4}));
    EXPECT_EQ(r.at("t")->toFloatVector(), expected);
}

TEST_F(ShapeOpsTest, SqueezeKeepsListedAxesThatAreNotOne) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 1});
    m.op("squeeze", {{"x", "x"}, {"axes", m.constInts("a", {0, 1})}}, {"y", "fp32", {2}});
    m.output("y");
    EXPECT_EQ(runModel(m, dir, {{"x", makeArray({2, 1}, {7, 8})}}).at("y")->shape(),
              (std::vector<int64_t>{2}));
}

TEST_F(ShapeOpsTest, PadModesOnTheLastDims) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 3});
    m.op("pad",
         {{"x", "x"},
          {"pad", m.constInts("p", {2, 1})},
          {"mode", m.constString("c", "constant")},
          {"constant_val", m.constFloat("v", "fp32", 9)}},
         {"pc", "fp32", {2, 6}});
    m.op("pad", {{"x", "x"}, {"pad", "p"}, {"mode", m.constString("r", "reflect")}}, {"pr", "fp32", {2, 6}});
    m.op("pad",
         {{"x", "x"}, {"pad", m.constInts("p2", {1, 0, 1, 2})}, {"mode", m.constString("e", "replicate")}},
         {"pe", "fp32", {3, 6}});
    m.output("pc").output("pr").output("pe");
    auto r = runModel(m, dir, {{"x", makeArray({2, 3}, {1, 2, 3, 4, 5, 6})}});
    EXPECT_EQ(r.at("pc")->toFloatVector(), (std::vector<float>{9, 9, 1, 2, 3, 9, 9, 9, 4, 5, 6, 9}));
    EXPECT_EQ(r.at("pr")->toFloatVector(), (std::vector<float>{3, 2, 1, 2, 3, 2, 6, 5, 4, 5, 6, 5}));
    EXPECT_EQ(r.at("pe")->toFloatVector(),
              (std::vector<float>{1, 1, 2, 3, 3, 3, 1, 1, 2, 3, 3, 3, 4, 4, 5, 6, 6, 6}));
}

TEST_F(ShapeOpsTest, GathersWrapNegativeIndicesAndZeroOutOfRange) {
    ModelFolderBuilder m("ios16");
    m.input("x", "fp32", {2, 3});
    m.input("idx", "int32", {2, 3});
    m.op("gather_along_axis", {{"x", "x"}, {"indices", "idx"}, {"axis", m.constInt("a", -1)}},
         {"ga", "fp32", {2, 3}});
    m.op("gather", {{"x", "x"}, {"indices", m.constInts("gi", {-1, 5})}, {"axis", m.constInt("a0", 0)}},
         {"g", "fp32", {2, 3}});
    m.op("gather",
         {{"x", "x"},
          {"indices", m.constant("bi", "int32", {2, 2}, {2, 0, 1, 1})},
          {"axis", m.constInt("a1", 1)},
          {"batch_dims", m.constInt("bd", 1)}},
         {"gb", "fp32", {2, 2}});
    m.output("ga").output("g").output("gb");
    auto r = runModel(m, dir,
                      {{"x", makeArray({2, 3}, {1, 2, 3, 4, 5, 6})},
                       {"idx", makeArray({2, 3}, {2, -1, 0, 1, 1, -3}, MLMultiArrayDataType::Int32)}});
    EXPECT_EQ(r.at("ga")->toFloatVector(), (std::vector<float>{3, 3, 1, 5, 5, 4}));
    EXPECT_EQ(r.at("g")->toFloatVector(), (std::vector<float>{4, 5, 6, 0, 0, 0}));
    EXPECT_EQ(r.at("gb")->toFloatVector(), (std::vector<float>{3, 1, 5, 5}));
}

TEST_F(ShapeOpsTest, SlicesBySizeAndUpdates) {
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {3, 4});
    m.input("pos", "int32", {1});
    m.op("slice_by_size",
         {{"x", "x"}, {"begin", m.constInts("b", {-2, 1})}, {"size", m.constInts("s", {-1, 2})}},
         {"sz", "fp32", {2, 2}});
    m.op("slice_by_index",
         {{"x", "x"},
          {"begin", m.constInts("b2", {1, 0})},
          {"end", m.constInts("e2", {0, 4})},
          {"squeeze_mask", m.constBools("sm", {true, false})}},
         {"row", "fp32", {4}});
    m.op("concat",
         {{"values", "(pos, pos)"}, {"axis", m.constInt("z", 0)}, {"interleave", m.constBool("f", false)}},
         {"begin", "int32", {2}});
    m.op("add", {{"x", "begin"}, {"y", m.constInts("one", {1, 2})}}, {"end", "int32", {2}});
    m.op("slice_update",
         {{"x", "x"},
          {"update", m.constant("u", "fp32", {1, 2}, {-1, -2})},
          {"begin", "begin"},
          {"end", "end"}},
         {"upd", "fp32", {3, 4}});
    m.output("sz").output("row").output("upd");
    auto r = runModel(m, dir,
                      {{"x", makeArray({3, 4}, countingValues(12, 0))},
                       {"pos", makeArray({1}, {1}, MLMultiArrayDataType::Int32)}});
    EXPECT_EQ(r.at("sz")->toFloatVector(), (std::vector<float>{5, 6, 9, 10}));
    EXPECT_EQ(r.at("row")->toFloatVector(), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(r.at("upd")->toFloatVector(), (std::vector<float>{0, 1, 2, 3, 4, -1, -2, 7, 8, 9, 10, 11}));
}

TEST_F(ShapeOpsTest, CreationCastSelectAndShape) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2, 3});
    m.op("shape", {{"x", "x"}}, {"sh", "int32", {2}});
    m.op("fill", {{"shape", "sh"}, {"value", m.constFloat("v", "fp32", 1.5)}}, {"fl", "fp32", {2, 3}});
    m.op("range_1d",
         {{"start", m.constInt("s0", 5)}, {"end", m.constInt("s1", -2)}, {"step", m.constInt("s2", -3)}},
         {"rg", "int32", {3}});
    m.op("range_1d",
         {{"start", m.constFloat("f0", "fp32", 0)},
          {"end", m.constFloat("f1", "fp32", 1)},
          {"step", m.constFloat("f2", "fp32", 0.25)}},
         {"rf", "fp32", {4}});
    m.op("cast", {{"x", "x"}, {"dtype", m.constString("i32", "int32")}}, {"ci", "int32", {2, 3}});
    m.op("cast", {{"x", "x"}, {"dtype", m.constString("b", "bool")}}, {"cb", "bool", {2, 3}});
    m.op("cast", {{"x", "ci"}, {"dtype", m.constString("h", "fp16")}}, {"ch", "fp16", {2, 3}});
    m.op("greater", {{"x", "x"}, {"y", m.constFloat("zero", "fp32", 0)}}, {"pos", "bool", {2, 3}});
    m.op("select", {{"cond", "pos"}, {"a", "x"}, {"b", "fl"}}, {"sel", "fp32", {2, 3}});
    m.op("logical_not", {{"x", "cb"}}, {"nb", "bool", {2, 3}});
    m.op("cast", {{"x", "nb"}, {"dtype", "i32"}}, {"nbi", "int32", {2, 3}});
    m.op("band_part", {{"x", "x"}, {"lower", m.constInt("lo", 0)}, {"upper", m.constInt("up", -1)}},
         {"bp", "fp32", {2, 3}});
    for (const char *o : {"sh", "fl", "rg", "rf", "ci", "ch", "sel", "nbi", "bp"})
        m.output(o);
    auto r = runModel(m, dir, {{"x", makeArray({2, 3}, {-1.7f, 0, 2.5f, 70000.5f, -3.2f, 0.4f})}});
    EXPECT_EQ(r.at("sh")->toFloatVector(), (std::vector<float>{2, 3}));
    EXPECT_EQ(r.at("fl")->toFloatVector(), std::vector<float>(6, 1.5f));
    EXPECT_EQ(r.at("rg")->toFloatVector(), (std::vector<float>{5, 2, -1}));
    EXPECT_EQ(r.at("rf")->toFloatVector(), (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(r.at("ci")->toFloatVector(), (std::vector<float>{-1, 0, 2, 70000, -3, 0}));
    // int -> fp16 overflows to infinity beyond 65504.
    EXPECT_EQ(r.at("ch")->toFloatVector(), (std::vector<float>{-1, 0, 2, INFINITY, -3, 0}));
    EXPECT_EQ(r.at("sel")->toFloatVector(), (std::vector<float>{1.5f, 1.5f, 2.5f, 70000.5f, 1.5f, 0.4f}));
    EXPECT_EQ(r.at("nbi")->toFloatVector(), (std::vector<float>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(r.at("bp")->toFloatVector(), (std::vector<float>{-1.7f, 0, 2.5f, 0, -3.2f, 0.4f}));
}

TEST_F(ShapeOpsTest, ReshapeZerosDependOnOpset) {
    for (const char *opset : {"ios16", "ios17"}) {
        SCOPED_TRACE(opset);
        const bool right = std::string(opset) == "ios17";
        ModelFolderBuilder m(opset);
        m.input("x", "fp32", {2, 3, 4});
        const std::vector<int64_t> out = right ? std::vector<int64_t>{6, 4} : std::vector<int64_t>{2, 3, 4};
        m.op("reshape",
             {{"x", "x"},
              {"shape",
               m.constInts("s", right ? std::vector<int64_t>{-1, 0} : std::vector<int64_t>{0, 0, -1})}},
             {"y", "fp32", out});
        m.output("y");
        EXPECT_EQ(runModel(m, dir, {{"x", makeArray({2, 3, 4}, countingValues(24, 0))}}).at("y")->shape(),
                  out);
    }
}
