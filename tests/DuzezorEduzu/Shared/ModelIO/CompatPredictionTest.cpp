#include "DuzezorEduzu/Shared/ModelIO/CompatPrediction.h"

#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "tests/support/ModelFolderBuilder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace DuzezorEduzu;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLModelError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

class CompatPredictionTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("compat-prediction-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // out = x + x
        testsupport::ModelFolderBuilder builder("ios17");
        builder.input("x", "fp32", {2, 5});
        builder.op("add", {{"x", "x"}, {"y", "x"}}, {"out", "fp32", {2, 5}});
        builder.output("out");
        model_ = MLModel::load(builder.write(folder_, "Double"));
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    std::shared_ptr<MLModel> model_;
};

} // namespace

TEST_F(CompatPredictionTest, ReturnsTheModelOutputForPaddedInputs) {
    // A padded aligned array goes in without a copy.
    auto input = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::Float32, true);
    for (int64_t i = 0; i < 10; ++i)
        input->setValue(i, static_cast<double>(i) - 4.5);
    auto provider = std::make_shared<ZeroCopyFeatureProvider>(
        ZeroCopyFeatureProvider::Features{{"x", MLFeatureValue::withMultiArray(input)}});
    auto output = compatPrediction(*model_, provider);
    ASSERT_TRUE(output);
    auto out = output->featureValue("out");
    ASSERT_TRUE(out && out->multiArrayValue());
    for (int64_t i = 0; i < 10; ++i)
        EXPECT_EQ(out->multiArrayValue()->value(i), 2.0 * (static_cast<double>(i) - 4.5));
}

TEST_F(CompatPredictionTest, HonoursOutputBackings) {
    auto input = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::Float32, true);
    for (int64_t i = 0; i < 10; ++i)
        input->setValue(i, static_cast<double>(i));
    auto backing = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::Float32, true);
    MLPredictionOptions options;
    options.outputBackings["out"] = backing;
    auto provider = std::make_shared<ZeroCopyFeatureProvider>(
        ZeroCopyFeatureProvider::Features{{"x", MLFeatureValue::withMultiArray(input)}});
    compatPrediction(*model_, provider, options);
    for (int64_t i = 0; i < 10; ++i)
        EXPECT_EQ(backing->value(i), 2.0 * static_cast<double>(i));
}

TEST_F(CompatPredictionTest, ModelErrorsPassThroughUnchanged) {
    auto wrongName = std::make_shared<ZeroCopyFeatureProvider>(ZeroCopyFeatureProvider::Features{
        {"y", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(
                  std::vector<int64_t>{2, 5}, MLMultiArrayDataType::Float32))}});
    EXPECT_THROW(compatPrediction(*model_, wrongName), MLModelError);
    auto wrongShape = std::make_shared<ZeroCopyFeatureProvider>(ZeroCopyFeatureProvider::Features{
        {"x", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(
                  std::vector<int64_t>{3, 5}, MLMultiArrayDataType::Float32))}});
    EXPECT_THROW(compatPrediction(*model_, wrongShape), MLModelError);
}
