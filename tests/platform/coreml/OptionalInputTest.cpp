// Optional inputs: an omitted one takes the default value the model description gives it.
#include "CoreMLTestSupport.h"
#include "tests/support/PackageBuilder.h"

#include "platform/coreml/MLModelError.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

using namespace coremltest;
using namespace platform::coreml;
using testsupport::ModelFolderBuilder;

namespace fs = std::filesystem;

namespace {

class OptionalInputTest : public TempDirTest {};

// Marks input `name` of the package's description optional, with `value` as its default.
void makeOptional(PackageBuilder &p, const std::string &name, std::optional<double> value) {
    for (auto &f : *p.model().mutable_description()->mutable_input()) {
        if (f.name() != name)
            continue;
        f.mutable_type()->set_isoptional(true);
        if (value)
            f.mutable_type()->mutable_multiarraytype()->set_doubledefaultvalue(*value);
    }
}

std::map<std::string, std::vector<float>>
predict(const MLModel &model, const std::map<std::string, std::shared_ptr<MLMultiArray>> &in,
        const std::vector<std::string> &outputs) {
    MLDictionaryFeatureProvider provider(in);
    auto result = model.prediction(provider);
    std::map<std::string, std::vector<float>> values;
    for (const auto &name : outputs)
        values[name] = result->featureValue(name)->multiArrayValue()->toFloatVector();
    return values;
}

} // namespace

TEST_F(OptionalInputTest, OmittedInputsTakeTheirDefaultsAfterCompiling) {
    // A scalar default (y = x + z, z defaults to 2.5) and a zero state (an LSTM-like step whose h
    // and c default to zero), each compiled from a package.
    PackageBuilder scalar("CoreML7", 8);
    scalar.input("x", milformat::FLOAT32, {1, 3}).input("z", milformat::FLOAT32, {1});
    scalar.op("add", {{"x", "x"}, {"y", "z"}}, {"y", milformat::FLOAT32, {1, 3}});
    scalar.output("y");
    makeOptional(scalar, "z", 2.5);
    auto scalarModel = MLModel::load(MLModel::compileModel(scalar.write(dir, "Scalar"), dir / "out"));
    EXPECT_TRUE(scalarModel->modelDescription().inputDescriptionsByName.at("z").isOptional);
    const auto x = makeArray({1, 3}, {1.0f, -2.0f, 0.5f});
    EXPECT_EQ(predict(*scalarModel, {{"x", x}}, {"y"})["y"], (std::vector<float>{3.5f, 0.5f, 3.0f}));
    EXPECT_EQ(predict(*scalarModel, {{"x", x}, {"z", makeArray({1}, {1.0f})}}, {"y"})["y"],
              (std::vector<float>{2.0f, -1.0f, 1.5f}));

    PackageBuilder step("CoreML8", 9);
    step.input("x", milformat::FLOAT32, {1, 4})
        .input("h", milformat::FLOAT32, {1, 4})
        .input("c", milformat::FLOAT32, {1, 4});
    step.op("add", {{"x", "x"}, {"y", "h"}}, {"s", milformat::FLOAT32, {1, 4}});
    step.op("tanh", {{"x", "s"}}, {"hNext", milformat::FLOAT32, {1, 4}});
    step.op("add", {{"x", "c"}, {"y", "x"}}, {"cNext", milformat::FLOAT32, {1, 4}});
    step.output("hNext").output("cNext");
    makeOptional(step, "h", 0.0);
    makeOptional(step, "c", 0.0);
    auto stepModel = MLModel::load(MLModel::compileModel(step.write(dir, "Step"), dir / "out"));
    const std::vector<float> xs = {0.5f, -1.0f, 2.0f, 0.0f};
    auto fresh = predict(*stepModel, {{"x", makeArray({1, 4}, xs)}}, {"hNext", "cNext"});
    for (std::size_t k = 0; k < xs.size(); ++k) {
        EXPECT_FLOAT_EQ(fresh["hNext"][k], std::tanh(xs[k]));
        EXPECT_FLOAT_EQ(fresh["cNext"][k], xs[k]);
    }
    auto carried = predict(*stepModel,
                           {{"x", makeArray({1, 4}, xs)},
                            {"h", makeArray({1, 4}, {1, 1, 1, 1})},
                            {"c", makeArray({1, 4}, {2, 2, 2, 2})}},
                           {"hNext", "cNext"});
    for (std::size_t k = 0; k < xs.size(); ++k) {
        EXPECT_FLOAT_EQ(carried["hNext"][k], std::tanh(xs[k] + 1.0f));
        EXPECT_FLOAT_EQ(carried["cNext"][k], xs[k] + 2.0f);
    }
}

TEST_F(OptionalInputTest, OptionalInputWithoutDefaultIsNamedWhenTheModelNeedsIt) {
    PackageBuilder p("CoreML7", 8);
    p.input("x", milformat::FLOAT32, {2}).input("z", milformat::FLOAT32, {2});
    p.op("add", {{"x", "x"}, {"y", "z"}}, {"y", milformat::FLOAT32, {2}});
    p.output("y");
    makeOptional(p, "z", std::nullopt);
    auto model = MLModel::load(MLModel::compileModel(p.write(dir, "NoDefault"), dir / "out"));
    try {
        predict(*model, {{"x", makeArray({2}, {1, 2})}}, {"y"});
        FAIL() << "expected an error";
    } catch (const MLModelError &e) {
        EXPECT_NE(std::string(e.what()).find("\"z\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no default"), std::string::npos) << e.what();
    }
}

TEST_F(OptionalInputTest, CompiledFolderDescriptionGivesTheDefault) {
    // A compiled folder as the platform's compiler lays it out: metadata.json says nothing of
    // defaults; coremldata.bin holds the description after a header of its own length.
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {3}).input("z", "fp32", {1});
    m.op("mul", {{"x", "x"}, {"y", "z"}}, {"y", "fp32", {3}});
    m.output("y");
    const fs::path folder = m.write(dir, "Scaled");
    coreml_format::ModelDescription description;
    for (const char *name : {"x", "z"}) {
        auto *f = description.add_input();
        f->set_name(name);
        auto *array = f->mutable_type()->mutable_multiarraytype();
        array->set_datatype(coreml_format::ArrayFeatureType::FLOAT32);
        array->add_shape(std::string(name) == "x" ? 3 : 1);
        if (std::string(name) == "z") {
            f->mutable_type()->set_isoptional(true);
            array->set_floatdefaultvalue(-2.0f);
        }
    }
    const std::string serialized = description.SerializeAsString();
    std::string bytes(0x4B, '\0');
    const uint32_t tag = 502;
    std::memcpy(bytes.data(), &tag, 4);
    bytes[4] = 1;
    bytes.replace(16, 7, "generic");
    const uint64_t length = serialized.size();
    bytes.append(reinterpret_cast<const char *>(&length), 8);
    bytes += serialized;
    bytes.append(reinterpret_cast<const char *>(&tag), 4);
    bytes.append(12, '\0');
    std::ofstream(folder / "coremldata.bin", std::ios::binary) << bytes;

    auto model = MLModel::load(folder);
    EXPECT_EQ(predict(*model, {{"x", makeArray({3}, {1.0f, 0.5f, -3.0f})}}, {"y"})["y"],
              (std::vector<float>{-2.0f, -1.0f, 6.0f}));
}
