// Damaged or hostile model folders: every case is a clear load error, never a crash.
#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"

#include <cstring>
#include <fstream>

using namespace coremltest;
using namespace platform::coreml;
using testsupport::ModelFolderBuilder;

namespace {

class BadModelTest : public TempDirTest {
protected:
    // A model with one fp16 weight blob of 64 values (record at 64, data at 128).
    ModelFolderBuilder withWeights() {
        ModelFolderBuilder m("ios17");
        m.input("x", "fp16", {1, 8});
        m.op("linear",
             {{"x", "x"}, {"weight", m.constant("w", "fp16", {8, 8}, toDouble(randomValues(64, 1)))}},
             {"y", "fp16", {1, 8}});
        m.output("y");
        return m;
    }
    static void rewrite(const std::filesystem::path &file, const std::function<void(std::string &)> &edit) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        edit(bytes);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    template <typename E = MLModelError>
    void expectLoadError(const std::filesystem::path &folder, const std::string &fragment) {
        try {
            MLModel::load(folder);
            ADD_FAILURE() << "loaded: " << fragment;
        } catch (const E &e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    }
};

} // namespace

TEST_F(BadModelTest, DamagedWeightFilesNameTheFile) {
    struct Case {
        const char *name;
        std::function<void(std::string &)> edit;
        const char *fragment;
    } cases[] = {
        {"Truncated", [](std::string &b) { b.resize(150); }, "past the end of the file"},
        {"TooShort", [](std::string &b) { b.resize(10); }, "truncated header"},
        {"Empty", [](std::string &b) { b.clear(); }, "truncated header"},
        {"Sentinel", [](std::string &b) { b[64] = 0; }, "bad sentinel"},
        {"Version", [](std::string &b) { b[4] = 3; }, "storage version 3"},
        {"WrongType", [](std::string &b) { b[68] = 2; }, "stored type fp32 differs from declared fp16"},
        {"DataOffset",
         [](std::string &b) {
             uint64_t o = 1ull << 40;
             std::memcpy(&b[64 + 16], &o, 8);
         },
         "past the end"},
        {"Size",
         [](std::string &b) {
             uint64_t s = 100;
             std::memcpy(&b[64 + 8], &s, 8);
         },
         "does not hold 64 elements"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = withWeights().write(dir, c.name);
        rewrite(folder / "weights" / "weight.bin", c.edit);
        expectLoadError(folder, (folder / "weights" / "weight.bin").string());
        expectLoadError(folder, c.fragment);
    }
    auto folder = withWeights().write(dir, "Missing");
    std::filesystem::remove(folder / "weights" / "weight.bin");
    expectLoadError(folder, "cannot open");
}

TEST_F(BadModelTest, BlobReferencesOutsideTheModelOrPastTheEnd) {
    struct Case {
        const char *name;
        const char *from;
        const char *to;
        const char *fragment;
    } cases[] = {
        {"Escape", "@model_path/weights/weight.bin", "@model_path/../../etc/passwd",
         "leaves the model folder"},
        {"Absolute", "@model_path/weights/weight.bin", "/etc/passwd", "is not inside the model"},
        {"Offset", "uint64, []>(64)", "uint64, []>(4096)", "past the end"},
        {"Unaligned", "uint64, []>(64)", "uint64, []>(65)", "not 64-byte aligned"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = withWeights().write(dir, c.name);
        rewrite(folder / "model.mil", [&](std::string &text) {
            const auto at = text.find(c.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::strlen(c.from), c.to);
        });
        expectLoadError(folder, c.fragment);
    }
}

TEST_F(BadModelTest, ProgramErrorsNameTheOperation) {
    struct Case {
        const char *name;
        std::string line;
        const char *fragment;
    } cases[] = {
        {"Undefined", "tensor<fp32, [2]> y = relu(x = ghost)[name = tensor<string, []>(\"y\")];",
         "undefined variable \"ghost\""},
        {"Redefined", "tensor<fp32, [2]> x = relu(x = x)[name = tensor<string, []>(\"y\")];",
         "defined twice"},
        {"Syntax", "tensor<fp32, [2]> y = relu(x = x)[name = tensor<string, []>(\"y\")]", "syntax error"},
        {"UnknownType", "tensor<fp31, [2]> y = relu(x = x)[name = tensor<string, []>(\"y\")];",
         "unknown element type \"fp31\""},
        {"ConstMismatch",
         "tensor<fp32, [3]> y = const()[name = tensor<string, []>(\"y\"), val = tensor<fp32, [2]>([1, 2])];",
         "declared tensor<fp32, [3]>"},
        {"ShapeMismatch", "tensor<fp32, [3]> y = relu(x = x)[name = tensor<string, []>(\"y\")];",
         "output \"y\" has shape [2]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp32", {2});
        m.line(c.line);
        m.output("y");
        auto folder = m.write(dir, c.name);
        if (std::string(c.name) == "ShapeMismatch") {
            // Shape contracts are checked when the op runs.
            auto model = MLModel::load(folder);
            try {
                model->prediction(MLDictionaryFeatureProvider({{"x", makeArray({2}, {1, 2})}}));
                ADD_FAILURE();
            } catch (const MLModelError &e) {
                EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("relu"), std::string::npos) << e.what();
            }
            continue;
        }
        expectLoadError(folder, c.fragment);
        expectLoadError(folder, "model.mil");
    }
}

TEST_F(BadModelTest, MissingProgramMetadataAndFolders) {
    expectLoadError(dir / "Nope.mlmodelc", "does not exist");
    auto folder = withWeights().write(dir, "NoProgram");
    std::filesystem::remove(folder / "model.mil");
    expectLoadError(folder, "has no model.mil");
    auto package = dir / "Pkg.mlpackage";
    std::filesystem::create_directories(package);
    std::ofstream(package / "Manifest.json") << "{}";
    expectLoadError<MLUnsupportedModelError>(package, "uncompiled model package");
    std::ofstream(folder / "model.espresso.net") << "{}";
    expectLoadError<MLUnsupportedModelError>(folder, "not an ML program");
    auto bad = withWeights().write(dir, "BadMeta");
    std::ofstream(bad / "metadata.json", std::ios::trunc) << "[{\"inputSchema\": 5";
    expectLoadError(bad, "metadata.json");
    std::ofstream(bad / "metadata.json", std::ios::trunc)
        << "[{\"inputSchema\": [{\"name\": \"x\", \"type\": \"MultiArray\", \"dataType\": \"Complex\"}]}]";
    expectLoadError(bad, "unknown dataType \"Complex\"");
    std::ofstream(bad / "metadata.json", std::ios::trunc)
        << "[{\"inputSchema\": [{\"name\": \"other\", \"dataType\": \"Float32\"}]}]";
    expectLoadError(bad, "does not describe input \"x\"");
}

// Numbers past the integer range, or with fractions, are damaged metadata, not values to convert.
TEST_F(BadModelTest, MetadataNumbersMustBeWholeAndInRange) {
    const std::string feature = "{\"name\": \"x\", \"type\": \"MultiArray\", \"dataType\": \"Float16\", ";
    struct Case {
        std::string model;
        const char *fragment; // empty: the model loads
    } cases[] = {
        {"{\"inputSchema\": [" + feature + "\"shape\": \"[1e300, 8]\"}]}", "is not a whole number"},
        {"{\"inputSchema\": [" + feature + "\"shape\": \"[1.5, 8]\"}]}", "is not a whole number"},
        {"{\"inputSchema\": [" + feature + "\"shape\": \"[18446744073709551615, 8]\"}]}", "is out of range"},
        {"{\"inputSchema\": [" + feature +
             "\"shape\": \"[1, 8]\", \"hasShapeFlexibility\": \"1\", \"shapeRange\": \"[[1, 1], [1, "
             "1e19]]\"}]}",
         "is not a whole number"},
        {"{\"inputSchema\": [" + feature +
             "\"shape\": \"[1, 8]\", \"hasShapeFlexibility\": \"1\", \"enumeratedShapes\": \"[[1, -9e18, "
             "0.5]]\"}]}",
         "is not a whole number"},
        {"{\"inputSchema\": [" + feature + "\"shape\": \"[1, 8]\"}], \"specificationVersion\": 1e300}",
         "is not a whole number"},
        {"{\"inputSchema\": [" + feature + "\"shape\": \"[1, 8]\"}], \"specificationVersion\": 4294967304}",
         "is out of range"},
        {"{\"inputSchema\": [" + feature + "\"shape\": \"[1.0, 8.0]\"}], \"specificationVersion\": 8.0}", ""},
    };
    auto folder = withWeights().write(dir, "Numbers");
    for (const auto &c : cases) {
        std::ofstream(folder / "metadata.json", std::ios::trunc) << "[" << c.model << "]";
        if (*c.fragment) {
            expectLoadError(folder, c.fragment);
            continue;
        }
        const auto model = MLModel::load(folder);
        EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
                  (std::vector<int64_t>{1, 8}));
        EXPECT_EQ(model->modelDescription().formatVersion, 8);
    }
}

TEST_F(BadModelTest, RuntimeFailuresInsideOpsAreErrors) {
    // A reshape whose runtime input cannot take the requested shape.
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {-1});
    m.op("reshape", {{"x", "x"}, {"shape", m.constInts("s", {3, -1})}}, {"y", "fp32", {3, -1}});
    m.output("y");
    auto model = MLModel::load(m.write(dir, "Reshape"));
    EXPECT_NO_THROW(
        model->prediction(MLDictionaryFeatureProvider({{"x", makeArray({6}, {1, 2, 3, 4, 5, 6})}})));
    try {
        model->prediction(MLDictionaryFeatureProvider({{"x", makeArray({7}, {1, 2, 3, 4, 5, 6, 7})}}));
        ADD_FAILURE();
    } catch (const MLModelError &e) {
        EXPECT_NE(std::string(e.what()).find("reshape"), std::string::npos) << e.what();
    }
}

TEST_F(BadModelTest, AbsurdShapesAreRefusedNotAllocated) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {2});
    m.op("fill",
         {{"shape", m.constInts("s", {100000, 100000, 100})}, {"value", m.constFloat("v", "fp32", 1)}},
         {"big", "fp32", {100000, 100000, 100}});
    m.op("add", {{"x", "x"}, {"y", "x"}}, {"y", "fp32", {2}});
    m.output("y");
    // The fill is constant, so it is folded (and refused) at load.
    expectLoadError(m.write(dir, "Huge"), "too large");
}
