// Load-time checks of operation arguments against the op set's signatures.
#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/OpSignatures.h"

#include <functional>

using namespace coremltest;
using platform::coreml::MLModel;
using platform::coreml::MLModelError;
using testsupport::ModelFolderBuilder;
using NestedBlock = testsupport::ModelFolderBuilder::NestedBlock;

namespace {

class OpCheckTest : public TempDirTest {};

struct BadProgram {
    std::string name;
    std::string opset;
    std::function<void(ModelFolderBuilder &)> build;
    std::string message;
};

// x: fp32 [2, 4] everywhere; each case adds its ops and declares output y.
const std::vector<BadProgram> &badPrograms() {
    static const std::vector<BadProgram> cases = {
        {"WrongElementType", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("i", "int32", {2, 4});
             m.op("sigmoid", {{"x", "i"}}, {"y", "int32", {2, 4}});
         },
         "sigmoid 'y': x has element type int32, expected one of fp16, fp32"},
        {"MissingRequired", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("linear", {{"x", "x"}}, {"y", "fp32", {2, 3}});
         },
         "linear 'y': weight required argument is missing"},
        {"UnknownArgument", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("relu", {{"x", "x"}, {"alpha", m.constFloat("a", "fp32", 0.1)}}, {"y", "fp32", {2, 4}});
         },
         "relu 'y': alpha unknown argument"},
        {"ArgumentOfANewerOpset", "ios16",
         [](ModelFolderBuilder &m) {
             m.op("gather",
                  {{"x", "x"},
                   {"indices", m.constInts("idx", {1})},
                   {"axis", m.constInt("ax", 0)},
                   {"validate_indices", m.constBool("v", false)}},
                  {"y", "fp32", {1, 4}});
         },
         "gather 'y': validate_indices unknown argument for opset ios16"},
        {"OpOfANewerOpset", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("slice_update",
                  {{"x", "x"},
                   {"update", "x"},
                   {"begin", m.constInts("b", {0, 0})},
                   {"end", m.constInts("e", {2, 4})}},
                  {"y", "fp32", {2, 4}});
         },
         "slice_update 'y': needs opset ios18 or later"},
        {"NotConstant", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("w", "fp32", {3, 4});
             m.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", "fp32", {2, 3}});
         },
         "linear 'y': weight must be a constant known at load"},
        {"NotConstantThroughARuntimeOp", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("w", "fp32", {3, 4});
             m.op("relu", {{"x", "w"}}, {"w2", "fp32", {3, 4}});
             m.op("linear", {{"x", "x"}, {"weight", "w2"}}, {"y", "fp32", {2, 3}});
         },
         "linear 'y': weight must be a constant known at load"},
        {"WeightRank", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("linear",
                  {{"x", "x"}, {"weight", m.constant("w", "fp32", {3, 4, 1}, std::vector<double>(12))}},
                  {"y", "fp32", {2, 3}});
         },
         "linear 'y': weight must have rank 2, got 3"},
        {"WeightInnerDim", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("linear",
                  {{"x", "x"}, {"weight", m.constant("w", "fp32", {3, 5}, std::vector<double>(15))}},
                  {"y", "fp32", {2, 3}});
         },
         "linear 'y': weight dimension 1 is 5 but x dimension 1 is 4"},
        {"BiasLength", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("linear",
                  {{"x", "x"},
                   {"weight", m.constant("w", "fp32", {3, 4}, std::vector<double>(12))},
                   {"bias", m.constant("b", "fp32", {2}, {0, 0})}},
                  {"y", "fp32", {2, 3}});
         },
         "linear 'y': bias must have 3 entries (the rows of weight), got 2"},
        {"NoBroadcast", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("add", {{"x", "x"}, {"y", m.constant("c", "fp32", {3}, {1, 2, 3})}}, {"y", "fp32", {2, 4}});
         },
         "add 'y': y dimension 3 does not broadcast with x's 4"},
        {"MixedIntAndFloatInConcat", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("k", "int32", {2, 4});
             m.op("concat", {{"values", "(x, k)"}, {"axis", m.constInt("ax", 0)}}, {"y", "fp32", {4, 4}});
         },
         "concat 'y': values has element type int32 but values has fp32"},
        {"MatmulInnerDim", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("b", "fp32", {3, 5});
             m.op("matmul", {{"x", "x"}, {"y", "b"}}, {"y", "fp32", {2, 5}});
         },
         "matmul 'y': y inner dimension 3 does not match x's 4"},
        {"ConvWeightRank", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("s", "fp32", {1, 2, 8});
             m.op("conv",
                  {{"x", "s"},
                   {"weight", m.constant("w", "fp32", {3, 2, 3, 3}, std::vector<double>(54))},
                   {"pad_type", m.constString("pt", "valid")}},
                  {"y", "fp32", {1, 3, 6}});
         },
         "conv 'y': weight must have rank 3 like x, got 4"},
        {"ConvChannels", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("s", "fp32", {1, 2, 8});
             m.op("conv",
                  {{"x", "s"},
                   {"weight", m.constant("w", "fp32", {3, 4, 3}, std::vector<double>(36))},
                   {"pad_type", m.constString("pt", "valid")}},
                  {"y", "fp32", {1, 3, 6}});
         },
         "conv 'y': weight has 4 input channels per group, x has 2 in 1 groups"},
        {"AxisOutOfRange", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("softmax", {{"x", "x"}, {"axis", m.constInt("ax", 2)}}, {"y", "fp32", {2, 4}});
         },
         "softmax 'y': axis has axis 2 out of range [-2, 2) for rank 2"},
        {"ConcatDims", "ios17",
         [](ModelFolderBuilder &m) {
             m.input("z", "fp32", {3, 4});
             m.op("concat", {{"values", "(x, z)"}, {"axis", m.constInt("ax", 1)}}, {"y", "fp32", {5, 8}});
         },
         "concat 'y': values dimension 0 differs between tensors (2 and 3)"},
        {"TransposePerm", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("transpose", {{"x", "x"}, {"perm", m.constInts("p", {1, 0, 2})}}, {"y", "fp32", {4, 2}});
         },
         "transpose 'y': perm must have 2 entries (the rank of x), got 3"},
        {"LayerNormGamma", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("layer_norm",
                  {{"x", "x"},
                   {"axes", m.constInts("ax", {-1})},
                   {"gamma", m.constant("g", "fp32", {3}, {1, 1, 1})}},
                  {"y", "fp32", {2, 4}});
         },
         "layer_norm 'y': gamma dimension 0 is 3 but x dimension 1 is 4"},
        {"TupleForASingleInput", "ios17",
         [](ModelFolderBuilder &m) {
             m.op("relu", {{"x", "(x, x)"}}, {"y", "fp32", {2, 4}});
         },
         "relu 'y': x takes one value, got 2"},
        {"BadOpInsideWhileLoopBody", "ios17",
         [](ModelFolderBuilder &m) {
             const std::string one = m.constInts("one", {1});
             m.controlOp("while_loop", {{"loop_vars", "(" + m.constInts("zero", {0}) + ", x)"}},
                         {{"i_out", "int32", {1}}, {"y", "fp32", {2, 4}}},
                         {NestedBlock{{{"i_c", "int32", {1}}, {"acc_c", "fp32", {2, 4}}},
                                {m.opText("less", {{"x", "i_c"}, {"y", m.constInts("three", {3})}},
                                          {{"go", "bool", {1}}})},
                                {"go"}},
                          NestedBlock{{{"i_b", "int32", {1}}, {"acc_b", "fp32", {2, 4}}},
                                {m.opText("add", {{"x", "i_b"}, {"y", one}}, {{"i_next", "int32", {1}}}),
                                 m.opText("softmax", {{"x", "acc_b"}, {"axis", m.constInt("ax", 2)}},
                                          {{"acc_next", "fp32", {2, 4}}})},
                                {"i_next", "acc_next"}}});
         },
         "softmax 'acc_next': axis has axis 2 out of range [-2, 2) for rank 2"},
        {"BadOpInsideCondBranch", "ios17",
         [](ModelFolderBuilder &m) {
             m.controlOp("cond", {{"pred", m.constBool("p", true)}}, {{"y", "fp32", {2, 4}}},
                         {NestedBlock{{}, {m.opText("relu", {{"x", "x"}}, {{"a", "fp32", {2, 4}}})}, {"a"}},
                          NestedBlock{{},
                                {m.opText("exp", {{"x", m.constInts("k", {1})}}, {{"b", "fp32", {2, 4}}})},
                                {"b"}}});
         },
         "exp 'b': x has element type int32"},
    };
    return cases;
}

TEST_F(OpCheckTest, BadProgramsAreRefusedAtLoadWithTheOpAndArgument) {
    for (const BadProgram &c : badPrograms()) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder m(c.opset);
        m.input("x", "fp32", {2, 4});
        c.build(m);
        m.output("y");
        const auto folder = m.write(dir, c.name);
        try {
            MLModel::load(folder);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("model.mil:"), std::string::npos) << e.what();
        }
    }
}

// What the op set allows must keep loading: unknown dimensions, broadcasting through 1s, fp16 and
// fp32 operands together, weights made at load from other constants, attribute-form parameters.
TEST_F(OpCheckTest, LegalProgramsStillLoadAndRun) {
    ModelFolderBuilder m("ios16");
    m.input("x", "fp32", {-1, 4});
    const std::string w = m.constant("w16", "fp16", {3, 4}, std::vector<double>(12, 0.5));
    m.op("cast", {{"x", w}, {"dtype", m.constString("to32", "fp32")}}, {"w", "fp32", {3, 4}});
    m.op("linear", {{"x", "x"}, {"weight", "w"}}, {"h", "fp32", {-1, 3}});
    m.op("add", {{"x", "h"}, {"y", m.constant("b", "fp16", {1, 3}, {1, 2, 3})}}, {"s", "fp32", {-1, 3}});
    m.op("matmul", {{"x", "s"}, {"y", m.constant("p", "fp32", {-1 + 4, 2}, std::vector<double>(6, 1))}},
         {"y", "fp32", {-1, 2}});
    m.line("tensor<fp32, [2]> q = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = "
           "tensor<string, []>(\"q\"), quantized_data = tensor<int8, [2]>([2, 4]), scale = tensor<fp32, "
           "[]>(0.5), "
           "zero_point = tensor<int8, []>(0)];");
    m.op("add", {{"x", "y"}, {"y", "q"}}, {"z", "fp32", {-1, 2}});
    m.output("z");
    auto r = runModel(m, dir, {{"x", makeArray({1, 4}, {1, 1, 1, 1})}});
    // h = 2 per column, s = [3, 4, 5], y = 12 per column, q = [1, 2].
    EXPECT_EQ(r.at("z")->toFloatVector(), (std::vector<float>{13, 14}));
}

// Every operation the runtime executes has a signature, so none escapes the load-time checks.
TEST_F(OpCheckTest, EveryRuntimeOperationHasASignature) {
    for (const auto &[type, kernel] : platform::coreml::mil::kernelTable())
        EXPECT_NE(platform::coreml::mil::findOpSignature(type), nullptr) << type;
    for (const char *control : {"cond", "while_loop"})
        EXPECT_NE(platform::coreml::mil::findOpSignature(control), nullptr) << control;
}

} // namespace
