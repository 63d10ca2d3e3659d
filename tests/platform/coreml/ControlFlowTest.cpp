// cond, while_loop and list values inside loops, against the same computation written in C++.
#include "CoreMLTestSupport.h"

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;
using Block = testsupport::ModelFolderBuilder::NestedBlock;

namespace {

class ControlFlowTest : public TempDirTest {};

std::shared_ptr<MLMultiArray> intArray(int32_t v) {
    return makeArray({1}, {static_cast<float>(v)}, MLMultiArrayDataType::Int32);
}

void expectFailure(const ModelFolderBuilder &m, const std::filesystem::path &dir,
                   const std::map<std::string, std::shared_ptr<MLMultiArray>> &inputs,
                   const std::string &fragment) {
    try {
        runModel(m, dir, inputs);
        ADD_FAILURE() << "no error, expected " << fragment;
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
}

} // namespace

TEST_F(ControlFlowTest, CondRunsOnlyTheChosenBlockAndReadsOuterValues) {
    for (const char *dtype : {"fp32", "fp16"}) {
        SCOPED_TRACE(dtype);
        ModelFolderBuilder m("ios17");
        m.input("x", dtype, {3});
        const std::string two = m.constFloat("two", dtype, 2.0);
        m.op("reduce_sum",
             {{"x", "x"}, {"axes", m.constInts("ax", {0})}, {"keep_dims", m.constBool("kd", false)}},
             ModelFolderBuilder::Var{"s", dtype, {}});
        m.op("greater", {{"x", "s"}, {"y", m.constFloat("zero", dtype, 0.0)}},
             ModelFolderBuilder::Var{"p", "bool", {}});
        m.controlOp("cond", {{"pred", "p"}}, {{"y", dtype, {3}}},
                    {Block{{}, {m.opText("mul", {{"x", "x"}, {"y", two}}, {{"a", dtype, {3}}})}, {"a"}},
                     Block{{}, {m.opText("sub", {{"x", "x"}, {"y", two}}, {{"b", dtype, {3}}})}, {"b"}}});
        m.output("y");
        const auto type =
            std::string(dtype) == "fp16" ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32;
        auto pos = runModel(m, dir, {{"x", makeArray({3}, {1, 2, -0.5f}, type)}});
        expectNear(pos.at("y")->toFloatVector(), {2, 4, -1}, 0);
        auto neg = runModel(m, dir, {{"x", makeArray({3}, {-1, 2, -3.5f}, type)}});
        expectNear(neg.at("y")->toFloatVector(), {-3, 0, -5.5f}, 0);
    }
}

TEST_F(ControlFlowTest, WhileLoopCarriesVariablesAndMayRunZeroTimes) {
    // i = 0; acc = x; while (i < n) { acc = acc * 0.5 + x; i += 1 }
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {3});
    m.input("n", "int32", {1});
    const std::string half = m.constFloat("half", "fp32", 0.5);
    const std::string one = m.constInts("one", {1});
    const std::string zero = m.constInts("zero", {0});
    m.controlOp("while_loop", {{"loop_vars", "(" + zero + ", x)"}},
                {{"i_out", "int32", {1}}, {"acc_out", "fp32", {3}}},
                {Block{{{"i_c", "int32", {1}}, {"acc_c", "fp32", {3}}},
                       {m.opText("less", {{"x", "i_c"}, {"y", "n"}}, {{"go", "bool", {1}}})},
                       {"go"}},
                 Block{{{"i_b", "int32", {1}}, {"acc_b", "fp32", {3}}},
                       {m.opText("add", {{"x", "i_b"}, {"y", one}}, {{"i_next", "int32", {1}}}),
                        m.opText("mul", {{"x", "acc_b"}, {"y", half}}, {{"scaled", "fp32", {3}}}),
                        m.opText("add", {{"x", "scaled"}, {"y", "x"}}, {{"acc_next", "fp32", {3}}})},
                       {"i_next", "acc_next"}}});
    m.output("i_out");
    m.output("acc_out");
    const std::vector<float> x{1, -2, 0.25f};
    for (int32_t n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        std::vector<float> acc = x;
        for (int32_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                acc[k] = acc[k] * 0.5f + x[k];
        auto r = runModel(m, dir, {{"x", makeArray({3}, x)}, {"n", intArray(n)}});
        EXPECT_EQ(r.at("i_out")->toFloatVector(), std::vector<float>{static_cast<float>(n)});
        expectNear(r.at("acc_out")->toFloatVector(), acc, 0);
    }
}

TEST_F(ControlFlowTest, ListsCollectLoopValues) {
    // A list grows by one row per iteration; afterwards it is gathered in reverse and its length read.
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2});
    m.input("n", "int32", {1});
    const std::string listType = "list<tensor<fp32, [2]>, ?>";
    m.op("make_list",
         {{"init_length", m.constInt("len0", 0)},
          {"dynamic_length", m.constBool("dyn", true)},
          {"elem_shape", "(" + m.constInt("e0", 2) + ")"},
          {"dtype", m.constString("dt", "fp32")}},
         {{"ls0", listType, {}}});
    m.op("squeeze", {{"x", "n"}}, ModelFolderBuilder::Var{"n0", "int32", {}});
    const std::string zero = m.constInt("zero", 0);
    m.controlOp(
        "while_loop", {{"loop_vars", "(" + zero + ", x, ls0)"}},
        {{"i_out", "int32", {}}, {"v_out", "fp32", {2}}, {"ls_out", listType, {}}},
        {Block{{{"i_c", "int32", {}}, {"v_c", "fp32", {2}}, {"ls_c", listType, {}}},
               {m.opText("less", {{"x", "i_c"}, {"y", "n0"}}, {{"go", "bool", {}}})},
               {"go"}},
         Block{{{"i_b", "int32", {}}, {"v_b", "fp32", {2}}, {"ls_b", listType, {}}},
               {m.opText("list_write", {{"ls", "ls_b"}, {"index", "i_b"}, {"value", "v_b"}},
                         {{"ls_next", listType, {}}}),
                m.opText("add", {{"x", "v_b"}, {"y", "x"}}, {{"v_next", "fp32", {2}}}),
                m.opText("add", {{"x", "i_b"}, {"y", m.constInt("one", 1)}}, {{"i_next", "int32", {}}})},
               {"i_next", "v_next", "ls_next"}}});
    m.op("list_length", {{"ls", "ls_out"}}, ModelFolderBuilder::Var{"count", "int32", {}});
    m.op("range_1d",
         {{"start", m.constInt("r0", 2)}, {"end", m.constInt("r1", -1)}, {"step", m.constInt("r2", -1)}},
         {"rev", "int32", {3}});
    m.op("list_gather", {{"ls", "ls_out"}, {"indices", "rev"}}, {"rows", "fp32", {3, 2}});
    m.op("list_read", {{"ls", "ls_out"}, {"index", m.constInt("last", 1)}}, {"second", "fp32", {2}});
    m.op("expand_dims", {{"x", "count"}, {"axes", m.constInts("ea", {0})}}, {"count1", "int32", {1}});
    m.output("count1");
    m.output("rows");
    m.output("second");
    auto r = runModel(m, dir, {{"x", makeArray({2}, {1, 10})}, {"n", intArray(3)}});
    EXPECT_EQ(r.at("count1")->toFloatVector(), std::vector<float>{3});
    EXPECT_EQ(r.at("rows")->toFloatVector(), (std::vector<float>{3, 30, 2, 20, 1, 10}));
    EXPECT_EQ(r.at("second")->toFloatVector(), (std::vector<float>{2, 20}));
    // Reading past the end fails with the index in the message.
    expectFailure(m, dir, {{"x", makeArray({2}, {1, 10})}, {"n", intArray(1)}},
                  "outside the list of length 1");
}

TEST_F(ControlFlowTest, MalformedControlFlowIsRefusedAtLoad) {
    struct Case {
        std::vector<Block> blocks;
        std::string fragment;
    };
    const Case cases[] = {
        {{Block{{}, {}, {"x"}}}, "needs two nested blocks"},
        {{Block{{}, {}, {"x"}}, Block{{}, {}, {"x", "x"}}}, "returns 2 values, expected 1"},
        {{Block{{}, {}, {"x"}}, Block{{}, {}, {"nowhere"}}}, "\"nowhere\" is not defined"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fragment);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {3});
        m.controlOp("cond", {{"pred", m.constBool("p", true)}}, {{"y", "fp32", {3}}}, c.blocks);
        m.output("y");
        expectFailure(m, dir, {{"x", makeArray({3}, {1, 2, 3})}}, c.fragment);
    }
}
