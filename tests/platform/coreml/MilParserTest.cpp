#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/Parser.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::coreml;
using namespace platform::coreml::mil;

namespace {

const char *kProgram10 = R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-version", "3304.6.2"}, {"coremltools-version", "8.0"}})]
{
    func main<ios17>(tensor<fp16, [1, ?, 256]> feats) {
            tensor<fp16, [512, 256]> proj_w = const()[name = tensor<string, []>("proj_w"), val = tensor<fp16, [512, 256]>(BLOBFILE(path = tensor<string, []>("@model_path/weights/weight.bin"), offset = tensor<uint64, []>(64)))];
            tensor<string, []> gelu_mode = const()[name = tensor<string, []>("gelu_mode"), val = tensor<string, []>("EXACT")];
            tensor<fp16, []> ln_eps = const()[name = tensor<string, []>("ln_eps"), val = tensor<fp16, []>(0x1.5p-17)];
            tensor<int32, [2, 2]> grid = const()[name = tensor<string, []>("grid"), val = tensor<int32, [2, 2]>([[1, -2], [3, 4]])];
            tensor<fp16, [1, ?, 512]> h0 = linear(weight = proj_w, x = feats)[name = tensor<string, []>("h0")];
        } -> (h0);
}
)";

const char *kProgram13 = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremltools-version", "8.1"}})]
{
    func main<ios18>(tensor<fp16, [1, 4, 64]> x, state<tensor<fp16, [1, 128, 64]>> cache) {
            tensor<fp16, [1, 128, 64]> cur = read_state(input = cache)[name = string("cur")];
            int32 ax = const()[name = string("ax"), val = int32(1)];
            bool no_il = const()[name = string("no_il"), val = bool(false)];
            fp16 half = const()[name = string("half"), val = fp16(0x1p-1)];
            tensor<fp16, [1, 2, 64]> a, tensor<fp16, [1, 2, 64]> b = split(axis = ax, num_splits = int32(2), x = x)[name = string("sp")];
            tensor<fp16, [1, 4, 64]> c = concat(axis = ax, interleave = no_il, values = (a, b))[name = string("c")];
            write_state(data = cur, input = cache)[name = string("w")];
        } -> (c, cur);
    func other<ios18>() {
            fp32 k = const()[name = string("k"), val = fp32(-0x1.8p+1)];
        } -> (k);
}
)";

} // namespace

TEST(MilParser, ReadsProgram10Spelling) {
    Program p = parseProgram(kProgram10);
    EXPECT_EQ(p.version, "1.0");
    ASSERT_EQ(p.functions.size(), 1u);
    const Function &f = p.functions[0];
    EXPECT_EQ(f.name, "main");
    EXPECT_EQ(f.opsetVersion, 17);
    ASSERT_EQ(f.parameters.size(), 1u);
    EXPECT_EQ(f.parameters[0].type.dims, (std::vector<int64_t>{1, -1, 256}));
    EXPECT_EQ(f.parameters[0].type.dataType, DataType::F16);
    ASSERT_EQ(f.block.operations.size(), 5u);
    const Literal &blob = f.block.operations[0].attributes.at("val");
    EXPECT_TRUE(blob.isBlob);
    EXPECT_EQ(blob.blobPath, "@model_path/weights/weight.bin");
    EXPECT_EQ(blob.blobOffset, 64u);
    EXPECT_EQ(f.block.operations[1].attributes.at("val").strings, std::vector<std::string>{"EXACT"});
    EXPECT_DOUBLE_EQ(f.block.operations[2].attributes.at("val").numbers[0], 0x1.5p-17);
    EXPECT_EQ(f.block.operations[3].attributes.at("val").numbers, (std::vector<double>{1, -2, 3, 4}));
    const Operation &linear = f.block.operations[4];
    EXPECT_EQ(linear.type, "linear");
    EXPECT_EQ(linear.label(), "h0");
    EXPECT_EQ(linear.arguments.at("x").items[0].name, "feats");
    EXPECT_EQ(f.block.outputs, std::vector<std::string>{"h0"});
    EXPECT_EQ(p.attributes.at("buildInfo").dictKeys.size(), 2u);
}

TEST(MilParser, ReadsProgram13SpellingStatesTuplesAndFunctions) {
    Program p = parseProgram(kProgram13);
    ASSERT_EQ(p.functions.size(), 2u);
    const Function &f = p.functions[0];
    EXPECT_EQ(f.parameters[1].type.kind, ValueType::Kind::State);
    EXPECT_EQ(f.parameters[1].type.dims, (std::vector<int64_t>{1, 128, 64}));
    const auto &ops = f.block.operations;
    EXPECT_TRUE(ops[1].outputs[0].type.dims.empty());
    EXPECT_EQ(ops[1].attributes.at("val").numbers[0], 1);
    EXPECT_EQ(ops[3].attributes.at("val").numbers[0], 0.5);
    ASSERT_EQ(ops[4].outputs.size(), 2u);
    EXPECT_EQ(ops[4].outputs[1].name, "b");
    EXPECT_FALSE(ops[4].arguments.at("num_splits").items[0].isName);
    EXPECT_TRUE(ops[5].arguments.at("values").isTuple);
    EXPECT_EQ(ops[5].arguments.at("values").items.size(), 2u);
    EXPECT_TRUE(ops[6].outputs.empty());
    EXPECT_EQ(ops[6].type, "write_state");
    EXPECT_EQ(p.functions[1].name, "other");
    EXPECT_EQ(p.functions[1].block.operations[0].attributes.at("val").numbers[0], -3.0);
    EXPECT_NE(p.find("other"), nullptr);
}

TEST(MilParser, AcceptsLooserForms) {
    // Decimal floats, specials, parenthesised outputs, missing attribute block, comments.
    Program p = parseProgram(R"(program(1.3) {
        func main<ios18>(tensor<fp32, [2]> x) {
            // a comment
            tensor<fp32, [3]> c = const()[name = string("c"), val = tensor<fp32, [3]>([1.5, -inf, nan])];
            (tensor<fp32, [2]> y) = relu(x = x);
        } -> (y);
    })");
    const auto &ops = p.functions[0].block.operations;
    EXPECT_EQ(ops[0].attributes.at("val").numbers[0], 1.5);
    EXPECT_TRUE(std::isinf(ops[0].attributes.at("val").numbers[1]));
    EXPECT_TRUE(std::isnan(ops[0].attributes.at("val").numbers[2]));
    EXPECT_EQ(ops[1].outputs[0].name, "y");
}

TEST(MilParser, SyntaxErrorsNameFileAndLine) {
    struct Case {
        const char *text;
        const char *fragment;
    } cases[] = {
        {"", "expected \"program\""},
        {"program(1.0) {", "'}' closing the program"},
        {"program(1.0) { }", "no functions"},
        {"program(1.0) {\n func main<ios17>(tensor<fp33, [1]> x) { } -> (x); }",
         "unknown element type \"fp33\""},
        {"program(1.0) {\n func main<ios17>(tensor<fp32, [1]> x) {\n tensor<fp32, [1]> y = relu(x = x)[name "
         "= string(\"y\")] \n } -> (y); }",
         "model.mil:4: syntax error: expected ';'"},
        {"program(1.0) {\n func main<ios17>(widget<fp32> x) { } -> (x); }", "unknown type \"widget\""},
        {"program(1.0) {\n func main<ios17>() {\n tensor<int32, [3]> c = const()[val = tensor<int32, "
         "[3]>([1, 2])];\n } -> (c); }",
         "has 2 values"},
        {"program(1.0) {\n func main<ios17>() {\n string s = const()[val = string(\"abc)];",
         "unterminated string"},
        {"program(1.0) {\n func main<ios17>() {\n fp32 c = const()[val = fp32(0x1.zp+1)]; } -> (c); }",
         "syntax error"},
        {"program(1.0) { func main<ios17>() { int32 c = const()[val = int32(1)]; } -> (c); } trailing",
         "end of file"},
    };
    for (const auto &c : cases) {
        try {
            parseProgram(c.text, "/models/M.mlmodelc/model.mil");
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const MLModelError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("/models/M.mlmodelc/model.mil:"), std::string::npos) << what;
            EXPECT_NE(what.find(c.fragment), std::string::npos) << what;
        }
    }
}

TEST(MilParser, DeepNestingIsRefusedNotRecursedInto) {
    std::string text =
        "program(1.0) { func main<ios17>() { tensor<int32, [1]> c = const()[val = tensor<int32, [1]>(";
    text += std::string(100000, '[');
    EXPECT_THROW(parseProgram(text), MLModelError);
}
