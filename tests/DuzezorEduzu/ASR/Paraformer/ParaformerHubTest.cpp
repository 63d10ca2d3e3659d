#include "tests/DuzezorEduzu/ASR/Paraformer/ParaformerTestModels.h"

#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace paraformer_hub_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

// The encoder as an uncompiled package: the first 512 feature channels passed on.
void writeParaformerEncoderPackage(const fs::path &folder) {
    namespace mf = coremltest::milformat;
    coremltest::PackageBuilder encoder("CoreML7", 8);
    encoder.input("speech", mf::FLOAT32, {1, -1, 560});
    encoder.inputRange("speech", {{1, 1}, {1, 1800}, {560, 560}});
    encoder.input("speech_lengths", mf::INT32, {1});
    encoder.constant("pass_begin", mf::INT32, {3}, {0, 0, 0});
    encoder.constant("pass_end", mf::INT32, {3}, {1, 0, 512});
    encoder.constant("pass_end_mask", mf::BOOL, {3}, {1, 1, 0});
    encoder.op("slice_by_index",
               {{"x", "speech"}, {"begin", "pass_begin"}, {"end", "pass_end"}, {"end_mask", "pass_end_mask"}},
               {"enc_out", mf::FLOAT32, {1, -1, 512}});
    encoder.output("enc_out");
    encoder.write(folder, "ParaformerEncoder");
}

class ParaformerHubTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"paraformer-hub"};
    fs::path dir = temp.path();
    test_support::LocalHub hub{dir / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    fs::path hubFolder = hub.root() / "VoxtaneInference" / "paraformer-large-zh-coreml";
    fs::path local = dir / "data" / "DuzezorEduzu" / "Models" / "paraformer-large-zh";

    // Both precisions on the hub; the int8 decoder names each code's neighbour.
    void fillHub() {
        paraformertest::writeSet(hubFolder);
        paraformertest::writeSet(hubFolder, {.int8 = true, .shift = 1});
    }
    ~ParaformerHubTest() override { hub.releaseHeld(); }
};

TEST_F(ParaformerHubTest, FirstLoadDownloadsSecondMakesNoRequest) {
    fillHub();
    EXPECT_EQ(ParaformerModels::modelFolder(), local);
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16, {}, {});
    EXPECT_TRUE(fs::exists(local / "vocab.json"));
    EXPECT_TRUE(ParaformerModels::modelsExist(local));
    EXPECT_EQ(manager->transcribe(paraformertest::audioFor({1, 2})), "你好");
    const auto requests = hub.requests().size();
    EXPECT_GT(requests, 0u);
    ParaformerManager::load(ParaformerPrecision::fp16, {}, {});
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(ParaformerHubTest, Int8LoadsItsOwnEncoderAndDecoder) {
    fillHub();
    const auto manager = ParaformerManager::load(ParaformerPrecision::int8, {}, {});
    EXPECT_EQ(manager->models().encoder->url().filename(), "ParaformerEncoder_int8.mlmodelc");
    EXPECT_EQ(manager->models().preprocessor->url().filename(), "ParaformerPreprocessor.mlmodelc");
    EXPECT_EQ(manager->models().cifAlphas->url().filename(), "ParaformerCifAlphas.mlmodelc");
    EXPECT_EQ(manager->transcribe(paraformertest::audioFor({1, 2})), "好 hello");
}

TEST_F(ParaformerHubTest, DamagedBundleIsPurgedAndFetchedAgain) {
    fillHub();
    ParaformerManager::load(ParaformerPrecision::fp16, {}, {});
    const auto requests = hub.requests().size();
    std::ofstream(local / "ParaformerDecoder.mlmodelc" / "model.mil") << "not a program";
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16, {}, {});
    EXPECT_GT(hub.requests().size(), requests);
    EXPECT_EQ(manager->transcribe(paraformertest::audioFor({2})), "好");
}

TEST_F(ParaformerHubTest, PlainDownloadCompletesTheFolderIncludingTheVocabulary) {
    fillHub();
    const fs::path folder = ParaformerModels::download(ParaformerPrecision::fp16, false, {}, {});
    EXPECT_EQ(folder, local);
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder));
    const auto requests = hub.requests().size();
    test_support::LogCapture log("ParaformerModels");
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, false, {}, {}), folder);
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.has("Paraformer models already present at: " + folder.string()));
    ParaformerModels::download(ParaformerPrecision::fp16, true, {}, {});
    EXPECT_GT(hub.requests().size(), requests);
    EXPECT_TRUE(log.has("Downloading Paraformer models from HuggingFace..."));
    EXPECT_TRUE(log.has("Successfully downloaded Paraformer models"));
    ParaformerManager manager(ParaformerModels::load(folder));
    EXPECT_EQ(manager.transcribe(paraformertest::audioFor({1})), "你");
}

TEST_F(ParaformerHubTest, PackagesAreCompiledAndLeaveNothingBehind) {
    const fs::path folder = dir / "packaged";
    paraformertest::writeSet(folder);
    fs::remove_all(folder / "ParaformerEncoder.mlmodelc");
    writeParaformerEncoderPackage(folder);
    const fs::path temporary = dir / "tmp";
    fs::create_directories(temporary);
    test_support::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
    EXPECT_FALSE(ParaformerModels::modelsExist(folder));
    for (int load = 0; load < 2; ++load) {
        ParaformerManager manager(ParaformerModels::load(folder));
        EXPECT_TRUE(fs::is_empty(temporary)) << "after load " << load;
        EXPECT_EQ(manager.transcribe(paraformertest::audioFor({1, 2})), "你好");
    }
    EXPECT_FALSE(fs::exists(folder / "ParaformerEncoder.mlmodelc"));
}

} // namespace paraformer_hub_test
