#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::string seedFailure(const std::function<void()> &body) {
    return chatterboxFailure(ChatterboxError::Case::processingFailed, body);
}

std::vector<uint16_t> supportHalves(const std::vector<float> &values) {
    std::vector<uint16_t> out(values.size());
    platform::coreml::floatToHalf(values.data(), out.data(), values.size());
    return out;
}

TEST(ChatterboxMLSupport, FloatBufferReadsRowsThroughOuterStrides) {
    auto half = supportHalves({0.5f, 1, 2, 3, 4, 5});
    MLMultiArray fp16(half.data(), {1, 2, 3}, MLMultiArrayDataType::Float16, {6, 3, 1});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(fp16), (std::vector<float>{0.5f, 1, 2, 3, 4, 5}));

    // Rows 4 apart: the fourth element of each row is padding.
    std::vector<float> padded{1, 2, 3, -9, 4, 5, 6, -9};
    MLMultiArray fp32(padded.data(), {2, 3}, MLMultiArrayDataType::Float32, {4, 1});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(fp32), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // Outer dimensions in reverse memory order: row r = (a, b) starts at a*3 + b*6.
    std::vector<float> swapped(12);
    std::iota(swapped.begin(), swapped.end(), 0.0f);
    MLMultiArray outer(swapped.data(), {2, 2, 3}, MLMultiArrayDataType::Float32, {3, 6, 1});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(outer),
              (std::vector<float>{0, 1, 2, 6, 7, 8, 3, 4, 5, 9, 10, 11}));
}

TEST(ChatterboxMLSupport, FloatBufferRefusesWhatItCannotRead) {
    std::vector<float> values(6);
    MLMultiArray columnMajor(values.data(), {2, 3}, MLMultiArrayDataType::Float32, {1, 2});
    EXPECT_EQ(seedFailure([&] { ChatterboxMLSupport::floatBuffer(columnMajor); }),
              "innermost stride [1, 2] unsupported");
    MLMultiArray ints({2, 2}, MLMultiArrayDataType::Int32);
    EXPECT_EQ(seedFailure([&] { ChatterboxMLSupport::floatBuffer(ints); }),
              "unexpected MLMultiArray dataType 131104");
}

// A decode model with `layers` pairs of fp16 caches of `elements` values; its output is the last
// layer's value cache, so a prediction shows what the model itself reads from the state.
class ChatterboxSeedStateTest : public ::testing::Test {
protected:
    static constexpr int layers = 3;
    static constexpr int elements = 8;

    void SetUp() override {
        testsupport::ModelFolderBuilder builder("ios18");
        builder.input("x", "fp16", {1, elements});
        for (int i = 0; i < layers; ++i)
            builder.state("kv_k_" + std::to_string(i), "fp16", {1, elements})
                .state("kv_v_" + std::to_string(i), "fp16", {1, elements});
        builder.op("read_state", {{"input", "kv_v_2"}}, {"cache", "fp16", {1, elements}});
        builder.op("add", {{"x", "cache"}, {"y", "x"}}, {"out", "fp16", {1, elements}});
        builder.output("out");
        model = platform::coreml::MLModel::load(builder.write(folder.path(), "Decode"));
        state = model->makeState();
    }

    std::vector<float> stateValues(const std::string &name) {
        std::vector<float> values;
        state->withMultiArray(name, [&](MLMultiArray &array) { values = array.toFloatVector(); });
        return values;
    }

    std::shared_ptr<MLMultiArray> cache(float base, int64_t count = layers * elements) {
        auto array =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{count}, MLMultiArrayDataType::Float32);
        for (int64_t i = 0; i < count; ++i)
            array->setValue(i, base + static_cast<double>(i));
        return array;
    }

    test_support::TempFolder folder{"chatterbox-seed"};
    std::shared_ptr<platform::coreml::MLModel> model;
    std::shared_ptr<platform::coreml::MLState> state;
};

TEST_F(ChatterboxSeedStateTest, EachLayerGetsItsSliceAndTheModelReadsIt) {
    ChatterboxMLSupport::seedState(*state, *cache(0), *cache(100), layers, elements);
    EXPECT_EQ(stateValues("kv_k_0"), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(stateValues("kv_k_2"), (std::vector<float>{16, 17, 18, 19, 20, 21, 22, 23}));
    EXPECT_EQ(stateValues("kv_v_2"), (std::vector<float>{116, 117, 118, 119, 120, 121, 122, 123}));

    auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, elements}, MLMultiArrayDataType::Float16);
    platform::coreml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", x}});
    const auto out =
        model->prediction(input, *state)->featureValue("out")->multiArrayValue()->toFloatVector();
    EXPECT_EQ(out, (std::vector<float>{116, 117, 118, 119, 120, 121, 122, 123}));
}

TEST_F(ChatterboxSeedStateTest, ShortCachesAndBuffersAreRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(seedFailure([&] {
                  ChatterboxMLSupport::seedState(*state, *cache(1, 23), *cache(1), layers, elements);
              }),
              "kv_k holds 23 values, expected 24");
    EXPECT_EQ(seedFailure(
                  [&] { ChatterboxMLSupport::seedState(*state, *cache(1), *cache(1, 8), layers, elements); }),
              "kv_v holds 8 values, expected 24");
    // Buffers of 8 halves cannot take layers of 12 values.
    EXPECT_EQ(seedFailure(
                  [&] { ChatterboxMLSupport::seedState(*state, *cache(1, 36), *cache(1, 36), layers, 12); }),
              "state kv_k_0 holds 8 values, expected 12");
    EXPECT_EQ(stateValues("kv_k_0"), std::vector<float>(elements, 0.0f));
    EXPECT_EQ(seedFailure(
                  [&] { ChatterboxMLSupport::seedState(*state, *cache(1), *cache(1), int64_t{1} << 62, 8); }),
              "cache of 4611686018427387904 layers of 8 values overflows");
    // A layer the model lacks is the state's own error.
    EXPECT_THROW(ChatterboxMLSupport::seedState(*state, *cache(1, 32), *cache(1, 32), 4, elements),
                 std::exception);
    EXPECT_EQ(stateValues("kv_k_0"), std::vector<float>(elements, 0.0f));
}

TEST(ChatterboxSeedState, BuffersMustBeOneRunOfHalves) {
    std::vector<uint16_t> memory(16);
    auto padded = std::make_shared<MLMultiArray>(memory.data(), std::vector<int64_t>{2, 4},
                                                 MLMultiArrayDataType::Float16, std::vector<int64_t>{8, 1});
    auto dense = std::make_shared<MLMultiArray>(std::vector<int64_t>{8}, MLMultiArrayDataType::Float16);
    auto singles = std::make_shared<MLMultiArray>(std::vector<int64_t>{8}, MLMultiArrayDataType::Float32);
    MLMultiArray kv({8}, MLMultiArrayDataType::Float32);

    platform::coreml::MLState gapped({{"kv_k_0", padded}, {"kv_v_0", dense}});
    EXPECT_EQ(seedFailure([&] { ChatterboxMLSupport::seedState(gapped, kv, kv, 1, 8); }),
              "state kv_k_0 holds 4 values, expected 8");
    platform::coreml::MLState wide({{"kv_k_0", dense}, {"kv_v_0", singles}});
    EXPECT_EQ(seedFailure([&] { ChatterboxMLSupport::seedState(wide, kv, kv, 1, 8); }),
              "state kv_v_0 has dataType 65568, expected 65552");
    // Four values fit the padded buffer's first run.
    platform::coreml::MLState fits({{"kv_k_0", padded}, {"kv_v_0", dense}});
    MLMultiArray four({4}, MLMultiArrayDataType::Float32);
    four.setValue(3, 2.5);
    ChatterboxMLSupport::seedState(fits, four, four, 1, 4);
    EXPECT_EQ(padded->value(3), 2.5);
    EXPECT_EQ(padded->value(4), 0.0);
}

} // namespace
} // namespace DuzezorEduzu
