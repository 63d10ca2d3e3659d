#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

using DuzezorEduzu::LSEENDError;
using DuzezorEduzu::LSEENDInput;
using DuzezorEduzu::LSEENDModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace LSEENDNames = DuzezorEduzu::ModelNames::LSEEND;

LSEENDError lseendModelErrorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const LSEENDError &error) {
        return error;
    }
    ADD_FAILURE() << "no LSEENDError";
    return LSEENDError::notInitialized();
}

// Mel chunk values rising by frame, so each output frame has its own probabilities.
std::vector<float> lseendModelMel() {
    std::vector<float> mel(105 * 16);
    for (std::size_t i = 0; i < mel.size(); ++i)
        mel[i] = static_cast<float>(i / 16) * 0.1f - 5.0f;
    return mel;
}

std::vector<float> lseendModelMask() {
    return {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
}

class LSEENDModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder_.path()));
        input_ = std::make_unique<LSEENDInput>(model_->metadata());
    }

    test_support::TempFolder folder_{"lseend-model"};
    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDInput> input_;
};

TEST_F(LSEENDModelTest, ReadsTheConfigAndTheInputHoldsTheEightFeatures) {
    EXPECT_EQ(model_->metadata().melFrames(), 105);
    EXPECT_EQ(model_->metadata().maxSpeakers, 4);
    EXPECT_EQ(input_->featureNames(),
              (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window",
                                     "dec_kv", "dec_scale", "valid_mask"}));
    EXPECT_EQ(input_->featureValue("enc_kv")->multiArrayValue().get(), input_->state().encRetKv.get());
    EXPECT_EQ(input_->featureValue("valid_mask")->multiArrayValue().get(), input_->decoderMask().get());
    EXPECT_FALSE(input_->featureValue("probs"));
    EXPECT_EQ(input_->melFeatures()->shape(), (std::vector<int64_t>{1, 105, 16}));
    EXPECT_EQ(input_->outputProbs()->shape(), (std::vector<int64_t>{1, 10, 4}));
    const auto &backings = input_->predictionOptions().outputBackings;
    EXPECT_EQ(backings.size(), 7u);
    EXPECT_EQ(backings.at("probs").get(), input_->outputProbs().get());
    EXPECT_EQ(backings.at("cnn_window_new").get(), input_->state().cnnWindow.get());

    // Replacing the state points the outputs at the new arrays.
    const DuzezorEduzu::LSEENDState fresh(model_->metadata());
    input_->setState(fresh);
    EXPECT_EQ(input_->predictionOptions().outputBackings.at("dec_scale_new").get(), fresh.decRetScale.get());
}

TEST_F(LSEENDModelTest, PredictionsUpdateTheStateInPlaceAndDropTheWarmup) {
    const auto stateArray = input_->state().encRetKv;
    input_->loadInputs(lseendModelMel(), lseendModelMask());
    EXPECT_EQ(input_->warmupFrames(), 2);
    const auto kept = model_->predict(*input_);
    EXPECT_EQ(kept.size(), 8u * 4u);
    EXPECT_EQ(input_->state().encRetKv.get(), stateArray.get());
    EXPECT_EQ(input_->state().encRetKv->value(0), 1.0);
    EXPECT_EQ(input_->state().decRetScale->value(0), 1.0);

    input_->loadInputs(lseendModelMel(), std::vector<float>(10, 1.0f));
    EXPECT_EQ(input_->warmupFrames(), 0);
    const auto whole = model_->predict(*input_);
    ASSERT_EQ(whole.size(), 40u);
    EXPECT_EQ(std::vector<float>(whole.begin() + 8, whole.end()), kept);
    EXPECT_NE(whole[0], whole[36]);

    // Every frame dropped: nothing returned, yet the model ran.
    input_->loadInputs(lseendModelMel(), std::vector<float>(10, 1.0f), 10);
    EXPECT_TRUE(model_->predict(*input_).empty());
    EXPECT_EQ(input_->state().encRetKv->value(0), 3.0);
    EXPECT_EQ(input_->state().cnnWindow->value(1023), 3.0);

    // Contiguous probabilities ([40, 4, 1]) with warm-up 2: frames 2 to 9.
    input_->setOutputProbs(
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 10, 4}, MLMultiArrayDataType::Float32));
    EXPECT_EQ(input_->outputProbs()->strides(), (std::vector<int64_t>{40, 4, 1}));
    input_->loadInputs(lseendModelMel(), lseendModelMask());
    EXPECT_EQ(model_->predict(*input_), kept);
}

TEST_F(LSEENDModelTest, ANonUnitInnermostStrideIsRefusedWithTheStrides) {
    std::vector<float> memory(160, 0.0f);
    input_->setOutputProbs(std::make_shared<MLMultiArray>(memory.data(), std::vector<int64_t>{1, 10, 4},
                                                          MLMultiArrayDataType::Float32,
                                                          std::vector<int64_t>{80, 8, 2}));
    input_->loadInputs(lseendModelMel(), lseendModelMask());
    const auto error = lseendModelErrorOf([&] { model_->predict(*input_); });
    EXPECT_EQ(error.errorCase(), LSEENDError::Case::inferenceFailed);
    EXPECT_EQ(error.message(),
              "Probs innermost stride must be 1. CoreML model produced strides: [80, 8, 2].");
}

TEST_F(LSEENDModelTest, InputSizesAreCheckedMaskFirst) {
    const auto maskError = lseendModelErrorOf(
        [&] { input_->loadInputs(std::vector<float>(100 * 16, 0.0f), std::vector<float>(9, 1.0f)); });
    EXPECT_EQ(maskError.errorCase(), LSEENDError::Case::invalidInputSize);
    EXPECT_EQ(maskError.message(), "Input size mismatch: new=9 expected=10");
    EXPECT_EQ(input_->decoderMask()->toFloatVector(), std::vector<float>(10, 0.0f));

    const auto melError = lseendModelErrorOf(
        [&] { input_->loadInputs(std::vector<float>(100 * 16, 0.0f), lseendModelMask()); });
    EXPECT_EQ(melError.message(), "Input size mismatch: new=1600 expected=1680");
    // The mask went in before the mel size was refused.
    EXPECT_EQ(input_->decoderMask()->toFloatVector(), lseendModelMask());
}

TEST(LSEENDModelLoadTest, AModelWithoutConfigIsRefused) {
    test_support::TempFolder folder("lseend-model-config");
    test_support::LSEENDTestModelShape shape;
    shape.withConfig = false;
    const auto path = test_support::lseendTestModel(folder.path(), shape);
    const auto error = lseendModelErrorOf([&] { LSEENDModel model(path); });
    EXPECT_EQ(error.errorCase(), LSEENDError::Case::initializationFailed);
    EXPECT_EQ(error.message(), "No `config` found in model metadata");

    shape.withConfig = true;
    shape.configText = R"({"chunk_size": 10})";
    const auto partial = test_support::lseendTestModel(folder.path() / "partial", shape);
    EXPECT_EQ(lseendModelErrorOf([&] { LSEENDModel model(partial); }).errorCase(),
              LSEENDError::Case::initializationFailed);
}

TEST(LSEENDModelLoadTest, HubLoadDownloadsTheStepFolderAndReportsProgress) {
    test_support::TempFolder folder("lseend-model-hub");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    test_support::lseendTestModel(hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/ami/100ms");
    test_support::LogCapture log("LS-EEND Model");

    const auto base = folder.path() / "cache" / "models";
    std::atomic<int> progressCalls{0};
    std::atomic<bool> finished{false};
    const auto model =
        LSEENDModel::loadFromHuggingFace(LSEENDNames::Variant::ami, LSEENDNames::StepSize::step100ms, base,
                                         platform::coreml::MLComputeUnits::cpuOnly,
                                         [&](const DuzezorEduzu::DownloadProgress &progress) {
                                             ++progressCalls;
                                             if (progress.fractionCompleted >= 1.0)
                                                 finished = true;
                                         },
                                         {});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->metadata().chunkSize, 10);
    const auto modelPath = base / "ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
    EXPECT_TRUE(std::filesystem::exists(modelPath / "model.mil"));
    EXPECT_TRUE(log.has("Models not found in cache at " + modelPath.string() +
                        "; downloading optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc\u2026"));
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_TRUE(finished.load());

    // Present in the cache: no further request.
    const auto requests = hub.requests().size();
    EXPECT_NE(LSEENDModel::loadFromHuggingFace(LSEENDNames::Variant::ami, LSEENDNames::StepSize::step100ms,
                                               base, platform::coreml::MLComputeUnits::cpuOnly, {}, {}),
              nullptr);
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST(LSEENDModelLoadTest, ADownloadWithoutTheModelFolderNamesBothPaths) {
    test_support::TempFolder folder("lseend-model-missing");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    std::filesystem::create_directories(
        hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/ch/200ms/ls_eend_ch_200ms.mlmodelc");
    const auto base = folder.path() / "models";
    const auto error = lseendModelErrorOf([&] {
        LSEENDModel::loadFromHuggingFace(LSEENDNames::Variant::callhome, LSEENDNames::StepSize::step200ms,
                                         base, platform::coreml::MLComputeUnits::cpuOnly, {}, {});
    });
    EXPECT_EQ(error.message(),
              "HF download completed but mlmodelc missing at " +
                  (base / "ls-eend/ch/optimized/ch/200ms/ls_eend_ch_200ms.mlmodelc").string() +
                  ". Expected HF path: optimized/ch/200ms/ls_eend_ch_200ms.mlmodelc");
    EXPECT_TRUE(std::filesystem::is_directory(base));

    // A model folder left incomplete by an earlier download is fetched again.
    test_support::lseendTestModel(hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/ch/200ms", {},
                                  "ls_eend_ch_200ms");
    const auto model =
        LSEENDModel::loadFromHuggingFace(LSEENDNames::Variant::callhome, LSEENDNames::StepSize::step200ms,
                                         base, platform::coreml::MLComputeUnits::cpuOnly, {}, {});
    EXPECT_EQ(model->metadata().maxSpeakers, 4);
}

} // namespace
