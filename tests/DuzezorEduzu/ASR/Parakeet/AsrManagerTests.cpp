#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"
#include "platform/coreml/MLModel.h"

#include "AsrModelsTestSupport.h"

#include <climits>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using namespace asr_models_test;
using platform::coreml::MLMultiArrayDataType;

// One model folder per test binary run; loading is cheap, writing the folders is not free.
class AsrManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        writeModelFolder(dir_->path(), AsrModelVersion::v3);
        writeModelFolder(dir_->path(), AsrModelVersion::v2);
        writeModelFolder(dir_->path(), AsrModelVersion::tdtCtc110m);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static AsrModels load(AsrModelVersion version) {
        return AsrModels::loadLocal(dir_->path() / std::string(folderName(repo(version))), version);
    }
    static ASRConfig withOverride(std::optional<bool> melContext) {
        ASRConfig config = ASRConfig::defaults();
        config.melChunkContextOverride = melContext;
        return config;
    }
    static TempDir *dir_;
};
TempDir *AsrManagerTest::dir_ = nullptr;

TEST_F(AsrManagerTest, EmptyManager) {
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_EQ(manager.modelVersion(), std::nullopt);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_FALSE(AsrManager(withOverride(false)).melChunkContext());
    EXPECT_TRUE(manager.vocabulary().empty());
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    EXPECT_EQ(manager.config(), ASRConfig::defaults());
    EXPECT_EQ(manager.logger().category(), "ASR");

    // The progress stream was opened by the initialiser and starts with 0.0.
    auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream.next({}), 0.0);
}

TEST_F(AsrManagerTest, LoadedV3Set) {
    const AsrModels models = load(AsrModelVersion::v3);
    AsrManager manager(withOverride(std::nullopt));
    LogCapture log("ASR");
    manager.loadModels(models);
    EXPECT_TRUE(log.has("Loading AsrManager with provided models"));
    EXPECT_TRUE(log.has("AsrManager loaded successfully with provided models"));

    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_EQ(manager.modelVersion(), AsrModelVersion::v3);
    EXPECT_FALSE(manager.melChunkContext());
    EXPECT_TRUE(AsrManager(withOverride(true), models).melChunkContext());
    EXPECT_EQ(manager.preprocessorModel(), models.preprocessor());
    EXPECT_EQ(manager.encoderModel(), models.encoder());
    EXPECT_EQ(manager.decoderModel(), models.decoder());
    EXPECT_EQ(manager.jointModel(), models.joint());
    EXPECT_EQ(manager.vocabulary(), models.vocabulary());
    // Only id 7883 reads as sentence-final punctuation in the synthetic vocabulary.
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{7883}));

    // A v3-family set without its encoder is not usable.
    manager.setEncoderModel(nullptr);
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(AsrManagerTest, FusedAndV2Sets) {
    AsrManager fused(ASRConfig::defaults(), load(AsrModelVersion::tdtCtc110m));
    EXPECT_TRUE(fused.isAvailable());
    EXPECT_EQ(fused.encoderModel(), nullptr);
    EXPECT_EQ(fused.decoderLayerCount(), 1);
    EXPECT_TRUE(fused.melChunkContext());

    const AsrModels v2 = load(AsrModelVersion::v2);
    EXPECT_TRUE(AsrManager(ASRConfig::defaults(), v2).melChunkContext());
    EXPECT_FALSE(AsrManager(withOverride(false), v2).melChunkContext());

    // Without a stored set only the preprocessor, decoder and joint are asked for.
    AsrManager loose;
    loose.setPreprocessorModel(v2.preprocessor());
    loose.setDecoderModel(v2.decoder());
    EXPECT_FALSE(loose.isAvailable());
    loose.setJointModel(v2.joint());
    EXPECT_TRUE(loose.isAvailable());
}

TEST_F(AsrManagerTest, ConfigurationDerivedProperties) {
    ASRConfig config = ASRConfig::defaults();
    config.parallelChunkConcurrency = 0;
    config.dualDecodeArbitration = true;
    config.seamGapRepair = false;
    config.seamGapRepairMinGapSeconds = 2.25;
    AsrManager manager(config);
    EXPECT_EQ(manager.parallelChunkConcurrency(), 1);
    EXPECT_TRUE(manager.dualDecodeArbitration());
    EXPECT_FALSE(manager.seamGapRepair());
    EXPECT_EQ(manager.seamGapRepairMinGapSeconds(), 2.25);
    EXPECT_EQ(AsrManager().parallelChunkConcurrency(), 4);
}

TEST_F(AsrManagerTest, AConfigurationTheDecoderCannotRunOnIsRefusedNamingTheValue) {
    struct Case {
        std::function<void(ASRConfig &)> change;
        const char *refusal;
    };
    const Case cases[] = {
        {[](ASRConfig &c) { c.sampleRate = 0; }, "ASRConfig: sampleRate is 0"},
        {[](ASRConfig &c) { c.sampleRate = -16000; }, "ASRConfig: sampleRate is -16000"},
        {[](ASRConfig &c) {
             c.tdtConfig.durationBins = {0, 1, -2};
         },
         "tdtConfig.durationBins[2] is -2"},
        {[](ASRConfig &c) { c.tdtConfig.durationBins = {INT_MIN}; },
         "tdtConfig.durationBins[0] is -2147483648"},
        {[](ASRConfig &c) { c.seamGapRepairMinGapSeconds = std::nan(""); },
         "seamGapRepairMinGapSeconds is nan"},
    };
    for (const Case &c : cases) {
        ASRConfig config = ASRConfig::defaults();
        c.change(config);
        try {
            AsrManager manager(config);
            ADD_FAILURE() << "made with " << c.refusal;
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
    }
    // Values at the edge that still mean something are kept.
    ASRConfig edge = ASRConfig::defaults();
    edge.tdtConfig.durationBins = {0, 0, INT_MAX};
    edge.seamGapRepairMinGapSeconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ(AsrManager(edge).seamGapRepairMinGapSeconds(), std::numeric_limits<double>::infinity());
}

TEST_F(AsrManagerTest, CleanupDropsModelsAndKeepsVocabulary) {
    const AsrModels models = load(AsrModelVersion::v3);
    AsrManager manager(ASRConfig::defaults(), models);
    const auto options = manager.predictionOptions();
    LogCapture log("ASR");
    sharedMLArrayCache().returnArray(sharedMLArrayCache().getArray({3, 3}, MLMultiArrayDataType::Float32));

    manager.cleanup();
    EXPECT_TRUE(log.has("AsrManager resources cleaned up"));
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.asrModels(), std::nullopt);
    EXPECT_EQ(manager.decoderModel(), nullptr);
    EXPECT_EQ(manager.vocabulary().size(), 8192u);
    EXPECT_EQ(manager.predictionOptions(), options);
    EXPECT_EQ(sharedMLArrayCache().cachedCount({3, 3}, MLMultiArrayDataType::Float32), 0u);
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_TRUE(manager.melChunkContext());

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    manager.loadModels(models);
    EXPECT_TRUE(manager.isAvailable());

    // reset empties the cache and nothing else.
    sharedMLArrayCache().returnArray(sharedMLArrayCache().getArray({3, 3}, MLMultiArrayDataType::Float32));
    manager.reset();
    EXPECT_EQ(sharedMLArrayCache().cachedCount({3, 3}, MLMultiArrayDataType::Float32), 0u);
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(AsrManagerTest, WorkerClonesShareTheModelSet) {
    ASRConfig config = withOverride(true);
    config.parallelChunkConcurrency = 3;
    AsrManager manager(config);
    manager.loadModels(load(AsrModelVersion::v3));
    const auto sourceOptions = manager.predictionOptions();

    const auto clone = manager.makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->config(), manager.config());
    EXPECT_EQ(clone->modelVersion(), AsrModelVersion::v3);
    EXPECT_TRUE(clone->isAvailable());
    EXPECT_EQ(clone->punctuationTokenIds(), manager.punctuationTokenIds());
    EXPECT_EQ(clone->encoderModel(), manager.encoderModel());
    EXPECT_EQ(clone->jointModel(), manager.jointModel());
    EXPECT_NE(clone->predictionOptions(), sourceOptions);
    EXPECT_EQ(clone->predictionOptions(), clone->predictionOptions());
    EXPECT_TRUE(clone->predictionOptions()->outputBackings.empty());

    // The clone lives on when its source is cleaned up.
    manager.cleanup();
    EXPECT_TRUE(clone->isAvailable());
}

TEST_F(AsrManagerTest, ConstructionPrewarmsTheSharedCache) {
    sharedMLArrayCache().clear();
    AsrManager manager;
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1, 240000}, MLMultiArrayDataType::Float32), 5u);
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1}, MLMultiArrayDataType::Int32), 5u);
    EXPECT_EQ(sharedMLArrayCache().cachedCount({2, 1, 640}, MLMultiArrayDataType::Float32), 5u);
}

TEST_F(AsrManagerTest, FeatureHelpers) {
    const auto scalar = AsrManager::createScalarArray(42, {1, 2}, MLMultiArrayDataType::Int32);
    EXPECT_EQ(scalar->shape(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(scalar->value(0), 42);

    AsrManager manager;
    EXPECT_EQ(manager.predictionOptions(), manager.predictionOptions());
}

} // namespace
