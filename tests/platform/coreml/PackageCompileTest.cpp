// Compiling model packages (protobuf program + weights) into folders the loader runs.
#include "CoreMLTestSupport.h"
#include "tests/support/PackageBuilder.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/Parser.h"
#include "platform/coreml/package/MilTextWriter.h"

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

using namespace coremltest;
using namespace platform::coreml;

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackageCompileTest : public TempDirTest {
protected:
    // y = relu(linear(x, w, b)) with w (3x4, fp32) in the weight file and b inline.
    PackageBuilder linearPackage() {
        PackageBuilder p("CoreML7", 8);
        p.input("x", milformat::FLOAT32, {1, 4});
        p.constant("w", milformat::FLOAT32, {3, 4}, weights);
        p.constant("b", milformat::FLOAT32, {3}, bias);
        p.op("linear", {{"x", "x"}, {"weight", "w"}, {"bias", "b"}}, {"h", milformat::FLOAT32, {1, 3}});
        p.op("relu", {{"x", "h"}}, {"y", milformat::FLOAT32, {1, 3}});
        p.output("y");
        auto &user = *p.model().mutable_description()->mutable_metadata()->mutable_userdefined();
        user["frame_hop"] = "160";
        return p;
    }
    std::vector<float> expected(const std::vector<float> &x) const {
        std::vector<float> y(3);
        for (int o = 0; o < 3; ++o) {
            double s = bias[o];
            for (int i = 0; i < 4; ++i)
                s += double(x[i]) * weights[o * 4 + i];
            y[o] = std::max(static_cast<float>(s), 0.0f);
        }
        return y;
    }
    std::vector<double> weights = {0.5, -1, 2, 0.25, -0.5, 1, -2, 0.75, 1, 1, 1, 1};
    std::vector<double> bias = {0.1, -0.2, 0.3};
};

std::vector<float> predict(const MLModel &model, const std::string &input, const std::vector<int64_t> &shape,
                           const std::vector<float> &values, const std::string &output) {
    MLDictionaryFeatureProvider provider({{input, makeArray(shape, values)}});
    return model.prediction(provider)->featureValue(output)->multiArrayValue()->toFloatVector();
}

} // namespace

TEST_F(PackageCompileTest, CompiledPackageLoadsAndPredicts) {
    const fs::path package = linearPackage().write(dir, "Tiny");
    // Loading the package itself stays refused: compiling is the way in.
    EXPECT_NE(errorMessage<MLUnsupportedModelError>([&] {
                  MLModel::load(package);
              }).find("is an uncompiled model package"),
              std::string::npos);

    const fs::path compiled = MLModel::compileModel(package, dir / "out");
    EXPECT_EQ(compiled, dir / "out" / "Tiny.mlmodelc");
    for (const char *file :
         {"model.mil", "metadata.json", "coremldata.bin", "weights/weight.bin", "analytics/coremldata.bin"})
        EXPECT_TRUE(fs::is_regular_file(compiled / file)) << file;
    // The weight file is copied unchanged, so the program's offsets stay valid.
    EXPECT_EQ(readText(compiled / "weights" / "weight.bin"),
              readText(package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin"));
    EXPECT_NE(readText(compiled / "model.mil").find("func main<ios17>(tensor<fp32, [1, 4]> x)"),
              std::string::npos);

    auto model = MLModel::load(compiled);
    const auto &d = model->modelDescription();
    EXPECT_EQ(d.inputNames, (std::vector<std::string>{"x"}));
    EXPECT_EQ(d.outputNames, (std::vector<std::string>{"y"}));
    EXPECT_EQ(d.inputDescriptionsByName.at("x").multiArrayConstraint->shape, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(d.metadata.creatorDefined.at("frame_hop"), "160");
    EXPECT_EQ(d.formatVersion, 8);

    for (const auto &x : {std::vector<float>{1, 2, 3, 4}, std::vector<float>{-1, 0.5f, -3, 2}})
        expectNear(predict(*model, "x", {1, 4}, x, "y"), expected(x), 1e-6f);

    // Compiling again replaces the earlier result.
    EXPECT_EQ(MLModel::compileModel(package, dir / "out"), compiled);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST_F(PackageCompileTest, ProgramWithoutStoredWeightsStillGetsTheFullCompiledLayout) {
    // Cache checks treat a bundle without any of these files as incomplete and fetch it again.
    PackageBuilder p("CoreML7", 8);
    p.input("x", milformat::FLOAT32, {1, 2});
    p.op("relu", {{"x", "x"}}, {"y", milformat::FLOAT32, {1, 2}});
    p.output("y");
    const fs::path compiled = MLModel::compileModel(p.write(dir, "Bare"), dir / "out");
    for (const char *file :
         {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"})
        EXPECT_TRUE(fs::is_regular_file(compiled / file)) << file;
    auto model = MLModel::load(compiled);
    expectNear(predict(*model, "x", {1, 2}, {-1, 2}, "y"), {0, 2}, 0);
}

TEST_F(PackageCompileTest, WithoutDestinationCompilesIntoAFreshTemporaryFolder) {
    // A trailing separator still names the package.
    const fs::path compiled = MLModel::compileModel(linearPackage().write(dir, "Tiny").string() + "/");
    ASSERT_TRUE(fs::is_directory(compiled));
    EXPECT_EQ(compiled.filename(), "Tiny.mlmodelc");
    EXPECT_NO_THROW(MLModel::load(compiled));
    fs::remove_all(compiled.parent_path());
}

// An ios18 program: bare scalar spelling, fp16 inline bytes, a flexible input, two functions with
// the default chosen by the description.
TEST_F(PackageCompileTest, Ios18MultiFunctionPackageWithFlexibleInput) {
    PackageBuilder p("CoreML8", 9);
    p.input("x", milformat::FLOAT16, {1, -1});
    p.inputRange("x", {{1, 1}, {1, 8}});
    p.constant("k", milformat::FLOAT16, {}, {0.5});
    p.op("mul", {{"x", "x"}, {"y", "k"}}, {"y", milformat::FLOAT16, {1, -1}});
    p.output("y");
    p.function("twice");
    p.input("x", milformat::FLOAT16, {1, -1}, false);
    p.constant("k", milformat::FLOAT16, {}, {2.0});
    p.op("mul", {{"x", "x"}, {"y", "k"}}, {"y", milformat::FLOAT16, {1, -1}});
    p.output("y", false);
    p.model().mutable_description()->set_defaultfunctionname("main");

    const fs::path compiled = MLModel::compileModel(p.write(dir, "Multi"), dir);
    const std::string text = readText(compiled / "model.mil");
    EXPECT_EQ(text.rfind("program(1.3)", 0), 0u);
    EXPECT_NE(text.find("fp16 k = const()[name = string(\"k\"), val = fp16(0x1p-1)];"), std::string::npos)
        << text;

    auto model = MLModel::load(compiled);
    EXPECT_EQ(model->modelDescription().functionNames, (std::vector<std::string>{"main", "twice"}));
    expectNear(predict(*model, "x", {1, 5}, {1, 2, 3, 4, 5}, "y"), {0.5f, 1, 1.5f, 2, 2.5f}, 0);
    MLDictionaryFeatureProvider tooLong({{"x", makeArray({1, 9}, std::vector<float>(9, 1.0f))}});
    EXPECT_TRUE(throwsModelError([&] { model->prediction(tooLong); }, MLModelError::Code::featureType,
                                 "dimension 1 is outside 1...8"));

    MLModelConfiguration twice;
    twice.functionName = "twice";
    auto other = MLModel::load(compiled, twice);
    expectNear(predict(*other, "x", {1, 3}, {1, 2, 3}, "y"), {2, 4, 6}, 0);
}

// A stateful program with a variadic operand and an inline operand value: the state accumulates
// the input across predictions, and the output is concat((state, x)) * 1.
TEST_F(PackageCompileTest, StatefulProgramWithTupleAndInlineOperands) {
    PackageBuilder p("CoreML8", 9);
    p.input("x", milformat::FLOAT16, {1, 3});
    p.state("acc", milformat::FLOAT16, {1, 3});
    p.op("read_state", {{"input", "acc"}}, {"cur", milformat::FLOAT16, {1, 3}});
    p.op("add", {{"x", "cur"}, {"y", "x"}}, {"sum", milformat::FLOAT16, {1, 3}});
    p.call("write_state", {{"data", "sum"}, {"input", "acc"}});
    p.op("read_state", {{"input", "acc"}}, {"now", milformat::FLOAT16, {1, 3}});
    p.constant("axis", milformat::INT32, {}, {0});
    p.constant("interleave", milformat::BOOL, {}, {0});
    p.op("concat", {{"axis", "axis"}, {"interleave", "interleave"}}, {"both", milformat::FLOAT16, {2, 3}});
    auto &values = (*p.lastOp().mutable_inputs())["values"];
    values.add_arguments()->set_name("now");
    values.add_arguments()->set_name("x");
    p.op("mul", {{"x", "both"}}, {"y", milformat::FLOAT16, {2, 3}});
    *(*p.lastOp().mutable_inputs())["y"].add_arguments()->mutable_value() =
        PackageBuilder::inlineValue(milformat::FLOAT16, {}, {1.0});
    p.output("y");
    // Program attributes print as the compiler's buildInfo dictionary.
    milformat::Value info;
    auto *dict = info.mutable_type()->mutable_dictionarytype();
    *dict->mutable_keytype() = PackageBuilder::tensorType(milformat::STRING, {});
    *dict->mutable_valuetype() = PackageBuilder::tensorType(milformat::STRING, {});
    auto *pair = info.mutable_immediatevalue()->mutable_dictionary()->add_values();
    *pair->mutable_key() = PackageBuilder::scalarString("coremltools-version");
    *pair->mutable_value() = PackageBuilder::scalarString("8.1");
    (*p.model().mutable_mlprogram()->mutable_attributes())["buildInfo"] = info;

    const fs::path compiled = MLModel::compileModel(p.write(dir, "Stateful"), dir);
    const std::string text = readText(compiled / "model.mil");
    EXPECT_NE(
        text.find("[buildInfo = dict<string, string>({{string(\"coremltools-version\"), string(\"8.1\")}})]"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("values = (now, x)"), std::string::npos) << text;

    auto model = MLModel::load(compiled);
    EXPECT_EQ(model->modelDescription().stateNames, (std::vector<std::string>{"acc"}));
    auto state = model->makeState();
    MLDictionaryFeatureProvider input({{"x", makeArray({1, 3}, {1, 2, 3})}});
    model->prediction(input, *state);
    auto out = model->prediction(input, *state)->featureValue("y")->multiArrayValue();
    expectNear(out->toFloatVector(), {2, 4, 6, 1, 2, 3}, 0);
}

// Control-flow blocks print after the operation, with their loop-carried inputs, and parse back.
TEST(PackageMilText, NestedBlocksRoundTrip) {
    PackageBuilder p("CoreML7", 8);
    p.input("n", milformat::INT32, {});
    p.op("while_loop", {{"loop_vars", "n"}}, {"out", milformat::INT32, {}});
    auto &loop = p.lastOp();
    for (int b = 0; b < 2; ++b) {
        auto *block = loop.add_blocks();
        auto *param = block->add_inputs();
        param->set_name("i");
        *param->mutable_type() = PackageBuilder::tensorType(milformat::INT32, {});
        auto *op = block->add_operations();
        op->set_type(b == 0 ? "greater" : "sub");
        (*op->mutable_inputs())["x"].add_arguments()->set_name("i");
        *(*op->mutable_inputs())["y"].add_arguments()->mutable_value() =
            PackageBuilder::inlineValue(milformat::INT32, {}, {double(b)});
        auto *out = op->add_outputs();
        out->set_name(b == 0 ? "more" : "next");
        *out->mutable_type() = PackageBuilder::tensorType(b == 0 ? milformat::BOOL : milformat::INT32, {});
        block->add_outputs(b == 0 ? "more" : "next");
    }
    p.output("out");
    std::set<std::string> files;
    const std::string text = package::writeMilText(p.model().mlprogram(), files);
    const mil::Program program = mil::parseProgram(text, "test");
    const auto &op = program.functions.at(0).block.operations.at(0);
    ASSERT_EQ(op.blocks.size(), 2u) << text;
    EXPECT_EQ(op.blocks[0]->inputs.at(0).name, "i");
    EXPECT_EQ(op.blocks[0]->outputs, (std::vector<std::string>{"more"}));
    EXPECT_EQ(op.blocks[1]->operations.at(0).type, "sub");
    EXPECT_EQ(op.blocks[1]->outputs, (std::vector<std::string>{"next"}));
}

// Inline values arrive in the protobuf field the converter picks for each element type; each must
// print as a literal the program parser reads back with the same values.
TEST(PackageMilText, InlineValuesOfEveryStorageForm) {
    struct Case {
        milformat::DataType dtype;
        std::vector<int64_t> dims;
        std::function<void(milformat::TensorValue &)> fill;
        std::string literal; // program(1.0) spelling
    };
    const std::vector<Case> cases = {
        {milformat::FLOAT32,
         {2},
         [](auto &t) { t.mutable_floats()->add_values(1.5f), t.mutable_floats()->add_values(-0.0f); },
         "tensor<fp32, [2]>([0x1.8p+0, -0x0p+0])"},
        {milformat::FLOAT64,
         {},
         [](auto &t) { t.mutable_doubles()->add_values(0.1); },
         "tensor<fp64, []>(0x1.999999999999ap-4)"},
        {milformat::FLOAT16,
         {2},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\x00\x3c\x00\xfc", 4)); },
         "tensor<fp16, [2]>([0x1p+0, -inf])"},
        {milformat::INT32,
         {3},
         [](auto &t) {
             for (int v : {-7, 0, 2147483647})
                 t.mutable_ints()->add_values(v);
         },
         "tensor<int32, [3]>([-7, 0, 2147483647])"},
        {milformat::INT16,
         {1},
         [](auto &t) { t.mutable_ints()->add_values(-300); },
         "tensor<int16, [1]>([-300])"},
        {milformat::INT64,
         {1},
         [](auto &t) { t.mutable_longints()->add_values(int64_t{1} << 40); },
         "tensor<int64, [1]>([1099511627776])"},
        {milformat::UINT64,
         {},
         [](auto &t) { t.mutable_longints()->add_values(64); },
         "tensor<uint64, []>(64)"},
        {milformat::INT8,
         {2},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\xff\x7f", 2)); },
         "tensor<int8, [2]>([-1, 127])"},
        {milformat::UINT8,
         {2},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\xff\x01", 2)); },
         "tensor<uint8, [2]>([255, 1])"},
        {milformat::UINT32,
         {1},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\xff\xff\xff\xff", 4)); },
         "tensor<uint32, [1]>([4294967295])"},
        // Sub-byte types are bit-packed from the least significant bit, int4 sign-extended.
        {milformat::INT4,
         {3},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\xd7\x08", 2)); },
         "tensor<int4, [3]>([7, -3, -8])"},
        {milformat::UINT2,
         {5},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\x6c\x03", 2)); },
         "tensor<uint2, [5]>([0, 3, 2, 1, 3])"},
        {milformat::UINT3,
         {3},
         [](auto &t) { t.mutable_bytes()->set_values(std::string("\xf5\x01", 2)); },
         "tensor<uint3, [3]>([5, 6, 7])"},
        {milformat::BOOL,
         {2},
         [](auto &t) { t.mutable_bools()->add_values(true), t.mutable_bools()->add_values(false); },
         "tensor<bool, [2]>([true, false])"},
        {milformat::STRING,
         {},
         [](auto &t) { t.mutable_strings()->add_values("a \"q\" \\ b"); },
         "tensor<string, []>(\"a \\\"q\\\" \\\\ b\")"},
        {milformat::FLOAT32, {0}, [](auto &) {}, "tensor<fp32, [0]>([])"},
    };
    for (const auto &c : cases) {
        PackageBuilder p("CoreML7", 8);
        milformat::Value value;
        *value.mutable_type() = PackageBuilder::tensorType(c.dtype, c.dims);
        c.fill(*value.mutable_immediatevalue()->mutable_tensor());
        p.op("identity", {}, {"v", c.dtype, c.dims});
        (*p.lastOp().mutable_attributes())["val"] = value;
        p.lastOp().set_type("const");
        p.output("v");
        std::set<std::string> files;
        const std::string text = package::writeMilText(p.model().mlprogram(), files);
        EXPECT_NE(text.find("val = " + c.literal + "]"), std::string::npos) << c.literal << "\n" << text;
        EXPECT_NO_THROW(mil::parseProgram(text, "test")) << text;
    }
}

// Programs that would print wrong or ambiguous text are refused instead.
TEST(PackageMilText, MalformedProgramsAreRefused) {
    const std::vector<std::pair<std::string, std::function<void(PackageBuilder &)>>> cases = {
        {"invalid variable name",
         [](PackageBuilder &p) {
             p.op("relu", {{"x", "x) ; evil("}}, {"y", milformat::FLOAT32, {1}});
         }},
        {"invalid operation type",
         [](PackageBuilder &p) {
             p.op("re lu", {{"x", "x"}}, {"y", milformat::FLOAT32, {1}});
         }},
        {"holds 1 elements, its type has 2",
         [](PackageBuilder &p) { p.constant("c", milformat::FLOAT32, {2}, {1}); }},
        {"fp16 value has 3 bytes",
         [](PackageBuilder &p) {
             p.constant("c", milformat::FLOAT16, {2}, {1, 2});
             auto &val = (*p.lastOp().mutable_attributes())["val"];
             val.mutable_immediatevalue()->mutable_tensor()->mutable_bytes()->set_values("abc");
         }},
        {"has no block for its opset",
         [](PackageBuilder &p) {
             p.model().mutable_mlprogram()->mutable_functions()->at("main").set_opset("CoreML6");
         }},
    };
    for (const auto &[message, mutate] : cases) {
        PackageBuilder p("CoreML7", 8);
        p.input("x", milformat::FLOAT32, {1});
        mutate(p);
        std::set<std::string> files;
        try {
            package::writeMilText(p.model().mlprogram(), files);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const MLModelError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    PackageBuilder p("CoreML9", 10);
    std::set<std::string> files;
    EXPECT_EQ(
        errorMessage<MLUnsupportedModelError>([&] { package::writeMilText(p.model().mlprogram(), files); }),
        "unsupported opset \"CoreML9\" of function main");
}

TEST_F(PackageCompileTest, DamagedOrUnsupportedPackagesGiveClearErrors) {
    using Mutation = std::function<void(const fs::path &package)>;
    const fs::path data = fs::path("Data") / "com.apple.CoreML";
    struct Case {
        std::string name;
        Mutation mutate;
        bool unsupported;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing manifest", [](const fs::path &p) { fs::remove(p / "Manifest.json"); }, false,
         "has no Manifest.json"},
        {"manifest not JSON", [](const fs::path &p) { std::ofstream(p / "Manifest.json") << "{\"file"; },
         false, "bad "},
        {"root item escapes",
         [](const fs::path &p) {
             auto m = nlohmann::json::parse(readText(p / "Manifest.json"));
             m["itemInfoEntries"][m["rootModelIdentifier"].get<std::string>()]["path"] = "../../etc/passwd";
             std::ofstream(p / "Manifest.json") << m.dump();
         },
         false, "leaves the package"},
        {"newer package format",
         [](const fs::path &p) {
             auto m = nlohmann::json::parse(readText(p / "Manifest.json"));
             m["fileFormatVersion"] = "2.0.0";
             std::ofstream(p / "Manifest.json") << m.dump();
         },
         true, "format version 2.0.0"},
        {"missing model file", [data](const fs::path &p) { fs::remove(p / data / "model.mlmodel"); }, false,
         "lacks its model file"},
        {"truncated protobuf",
         [data](const fs::path &p) {
             const std::string bytes = readText(p / data / "model.mlmodel");
             std::ofstream(p / data / "model.mlmodel", std::ios::binary | std::ios::trunc)
                 << bytes.substr(0, bytes.size() / 2);
         },
         false, "is damaged"},
        {"garbage protobuf",
         [data](const fs::path &p) {
             std::ofstream(p / data / "model.mlmodel", std::ios::binary | std::ios::trunc)
                 << "\xff\xff\xff\xff garbage";
         },
         false, "is damaged"},
        {"missing weights", [data](const fs::path &p) { fs::remove(p / data / "weights" / "weight.bin"); },
         false, "lacks weight file"},
        {"weights linked from elsewhere",
         [data](const fs::path &p) {
             const fs::path outside = p.parent_path() / "elsewhere.bin";
             fs::copy_file(p / data / "weights" / "weight.bin", outside);
             fs::remove(p / data / "weights" / "weight.bin");
             fs::create_symlink(outside, p / data / "weights" / "weight.bin");
         },
         false, "outside the model"},
        {"corrupt weights",
         [data](const fs::path &p) {
             std::ofstream(p / data / "weights" / "weight.bin", std::ios::binary | std::ios::trunc)
                 << "short";
         },
         false, "weight.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path parent = dir / c.name;
        const fs::path package = linearPackage().write(parent, "Bad");
        c.mutate(package);
        const fs::path out = parent / "out";
        try {
            MLModel::compileModel(package, out);
            ADD_FAILURE() << "compiled";
        } catch (const MLUnsupportedModelError &e) {
            EXPECT_TRUE(c.unsupported) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const MLModelError &e) {
            EXPECT_FALSE(c.unsupported) << e.what();
            EXPECT_EQ(e.code(), MLModelError::Code::io);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Nothing half-written is left where the compiled model would go.
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
}

TEST_F(PackageCompileTest, ModelsTheRuntimeCannotRunAreUnsupported) {
    const std::vector<std::pair<std::string, std::function<void(PackageBuilder &)>>> cases = {
        {"unsupported operation \"frobnicate\"",
         [](PackageBuilder &p) {
             p.op("frobnicate", {{"x", "y"}}, {"z", milformat::FLOAT32, {1, 3}}).output("z", false);
         }},
        {"does not hold an ML program", [](PackageBuilder &p) { p.model().clear_mlprogram(); }},
        {"Int8 array",
         [](PackageBuilder &p) {
             p.model()
                 .mutable_description()
                 ->mutable_input(0)
                 ->mutable_type()
                 ->mutable_multiarraytype()
                 ->set_datatype(coreml_format::ArrayFeatureType::INT8);
         }},
        {"weight file \"/etc/passwd\" outside the model",
         [](PackageBuilder &p) {
             auto &ops = *p.model()
                              .mutable_mlprogram()
                              ->mutable_functions()
                              ->at("main")
                              .mutable_block_specializations()
                              ->at("CoreML7")
                              .mutable_operations();
             (*ops.Mutable(0)->mutable_attributes())["val"].mutable_blobfilevalue()->set_filename(
                 "/etc/passwd");
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto &[message, mutate] = cases[i];
        SCOPED_TRACE(message);
        PackageBuilder p = linearPackage();
        mutate(p);
        const fs::path parent = dir / std::to_string(i);
        const fs::path package = p.write(parent, "Odd");
        try {
            MLModel::compileModel(package, parent / "out");
            ADD_FAILURE() << "compiled";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(package.string()), std::string::npos) << e.what();
            // Messages name the package and the destination, never the staging folder.
            EXPECT_EQ(std::string(e.what()).find(".partial-"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(!fs::exists(parent / "out") || fs::is_empty(parent / "out"));
    }
}
