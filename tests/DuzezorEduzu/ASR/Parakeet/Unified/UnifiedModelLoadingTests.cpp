#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelLoading.h"

#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::StreamingUnifiedAsrManager;
using DuzezorEduzu::UnifiedAsrManager;
using DuzezorEduzu::UnifiedConfig;
using DuzezorEduzu::UnifiedEncoderPrecision;
using DuzezorEduzu::UnifiedLoadPlan;
using DuzezorEduzu::UnifiedModelSet;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

const std::string unifiedRepo = "VoxtaneInference/parakeet-unified-en-0.6b-coreml";
const std::string streamingInt8 = "parakeet_unified_encoder_streaming_70_13_13_int8";
const std::string streamingFp16 = "parakeet_unified_encoder_streaming_70_13_13";
const std::string offlineInt8 = "parakeet_unified_encoder_int8";
const std::string offlineFp16 = "parakeet_unified_encoder";

MLModelConfiguration unifiedConfiguration(MLComputeUnits units, bool lowPrecision) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    return configuration;
}

// Every encoder of the repository next to the shared files.
fs::path unifiedFullFolder(const fs::path &folder) {
    unifiedkit::writeFolder(
        folder,
        {{streamingInt8, 122880}, {streamingFp16, 122880}, {offlineInt8, 240000}, {offlineFp16, 240000}});
    std::ofstream(folder / "metadata.json") << "{}";
    return folder;
}

UnifiedLoadPlan unifiedStreamingPlan(UnifiedEncoderPrecision precision) {
    return {(precision == UnifiedEncoderPrecision::int8 ? streamingInt8 : streamingFp16) + ".mlmodelc",
            std::nullopt, 122880, "start ", "end"};
}

class UnifiedModelLoadingTest : public testing::Test {
protected:
    test_support::TempFolder folder{"unified-load"};
};

TEST_F(UnifiedModelLoadingTest, ComputeUnitsOfEachModel) {
    const auto models = unifiedFullFolder(folder.path() / "m");
    struct UnitsCase {
        UnifiedEncoderPrecision precision;
        MLModelConfiguration configured;
        MLModelConfiguration encoder;
    };
    const auto all = unifiedConfiguration(MLComputeUnits::all, true);
    const auto gpu = unifiedConfiguration(MLComputeUnits::cpuAndGPU, true);
    const std::vector<UnitsCase> cases = {
        {UnifiedEncoderPrecision::fp16, all, all},
        // A new configuration with defaults: the low-precision flag is not carried over.
        {UnifiedEncoderPrecision::int8, all, unifiedConfiguration(MLComputeUnits::cpuAndNeuralEngine, false)},
        {UnifiedEncoderPrecision::int8, gpu, gpu},
    };
    for (const auto &c : cases) {
        UnifiedModelSet set;
        DuzezorEduzu::UnifiedModelLoading::loadFromFolder(set, models, unifiedStreamingPlan(c.precision),
                                                          c.precision, UnifiedConfig::withContext(70, 13, 13),
                                                          c.configured,
                                                          DuzezorEduzu::AppLogger("UnifiedStreaming"));
        ASSERT_TRUE(set.encoder && set.decoder && set.jointDecision && set.tokenizer && set.rnntDecoder &&
                    set.melExtractor);
        EXPECT_EQ(set.encoder->configuration().computeUnits, c.encoder.computeUnits);
        EXPECT_EQ(set.encoder->configuration().allowLowPrecisionAccumulationOnGPU,
                  c.encoder.allowLowPrecisionAccumulationOnGPU);
        for (const auto &model : {set.decoder, set.jointDecision}) {
            EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
            EXPECT_FALSE(model->configuration().allowLowPrecisionAccumulationOnGPU);
        }
        EXPECT_EQ(set.melExtractor->totalFrames(), 769);
    }
}

TEST_F(UnifiedModelLoadingTest, AMissingEncoderLeavesTheRestAbsentAndAnInt8OneLogsAdvice) {
    const auto models = folder.path() / "no-encoder";
    unifiedkit::writeFolder(models, {});
    for (const auto precision : DuzezorEduzu::allUnifiedEncoderPrecisions) {
        test_support::LogCapture log("UnifiedStreaming");
        UnifiedModelSet set;
        EXPECT_ANY_THROW(DuzezorEduzu::UnifiedModelLoading::loadFromFolder(
            set, models, unifiedStreamingPlan(precision), precision, UnifiedConfig::withContext(70, 13, 13),
            MLModelConfiguration{}, DuzezorEduzu::AppLogger("UnifiedStreaming")));
        EXPECT_FALSE(set.encoder || set.decoder || set.jointDecision || set.tokenizer || set.rnntDecoder ||
                     set.melExtractor);
        const auto advice =
            log.containing("int8 unified encoder failed to load. On some A-series chips (A16 "
                           "verified) it cannot build an execution plan on any compute unit even "
                           "from an intact download \xE2\x80\x94 retry with encoderPrecision: .fp16. "
                           "Underlying error: ");
        EXPECT_EQ(advice.size(), precision == UnifiedEncoderPrecision::int8 ? 1u : 0u);
    }
}

TEST_F(UnifiedModelLoadingTest, ManagersWithThePlatformDefaultLoadTheirInt8EncoderOnTheNeuralEngine) {
    const auto models = unifiedFullFolder(folder.path() / "m");
    StreamingUnifiedAsrManager streaming(MLModelConfiguration{}, UnifiedConfig::withContext(70, 13, 13),
                                         UnifiedEncoderPrecision::int8);
    streaming.loadModels(models);
    UnifiedAsrManager offline(MLModelConfiguration{}, UnifiedConfig::withContext(70, 13, 13),
                              UnifiedEncoderPrecision::int8);
    offline.loadModels(models);
    for (const auto &loaded :
         {streaming.loadedEncoderConfiguration(), offline.loadedEncoderConfiguration()}) {
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    // Without a configuration the managers hold cpuAndNeuralEngine with low precision allowed.
    const UnifiedAsrManager unset(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                  UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(unset.mlConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(unset.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    offline.cleanup();
    EXPECT_FALSE(offline.loadedEncoderConfiguration());
}

struct UnifiedOfflineScope {
    UnifiedOfflineScope() { DuzezorEduzu::HFClient::setOfflineMode(true); }
    ~UnifiedOfflineScope() { DuzezorEduzu::HFClient::setOfflineMode(false); }
};

class UnifiedHubTest : public testing::Test {
protected:
    test_support::TempFolder folder{"unified-hub"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path() / "data").string()};
    fs::path defaultFolder = folder.path() / "data" / "DuzezorEduzu" / "Models" / "parakeet-unified-en-0.6b";

    ~UnifiedHubTest() override { hub.releaseHeld(); }
    void publish() { unifiedFullFolder(hub.root() / unifiedRepo); }

    static std::set<std::string> encodersIn(const fs::path &modelFolder) {
        std::set<std::string> found;
        for (const auto &name : {streamingInt8, streamingFp16, offlineInt8, offlineFp16})
            if (fs::exists(modelFolder / (name + ".mlmodelc")))
                found.insert(name);
        return found;
    }
};

TEST_F(UnifiedHubTest, EachVariantFetchesOnlyItsOwnEncoder) {
    publish();
    struct VariantCase {
        bool streaming;
        UnifiedEncoderPrecision precision;
        std::string encoder;
    };
    for (const auto &c : {VariantCase{true, UnifiedEncoderPrecision::int8, streamingInt8},
                          VariantCase{true, UnifiedEncoderPrecision::fp16, streamingFp16},
                          VariantCase{false, UnifiedEncoderPrecision::int8, offlineInt8},
                          VariantCase{false, UnifiedEncoderPrecision::fp16, offlineFp16}}) {
        const fs::path root = folder.path() / ("root-" + c.encoder);
        if (c.streaming) {
            StreamingUnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                               c.precision);
            manager.loadModels(root, std::nullopt, {}, {});
            EXPECT_TRUE(manager.loadedEncoderConfiguration());
        } else {
            UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13), c.precision);
            manager.loadModels(root, std::nullopt, {}, {});
            EXPECT_TRUE(manager.loadedEncoderConfiguration());
        }
        const fs::path local = root / "parakeet-unified-en-0.6b";
        EXPECT_EQ(encodersIn(local), std::set<std::string>{c.encoder});
        for (const char *name : {"parakeet_unified_decoder.mlmodelc",
                                 "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json"})
            EXPECT_TRUE(fs::exists(local / name)) << name;
    }
}

TEST_F(UnifiedHubTest, TheDefaultRootAndAGivenConfigurationThatOutlivesAFailedDownload) {
    publish();
    UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                              UnifiedEncoderPrecision::int8);
    manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    EXPECT_EQ(encodersIn(defaultFolder), std::set<std::string>{offlineInt8});

    const auto cpu = unifiedConfiguration(MLComputeUnits::cpuOnly, false);
    UnifiedOfflineScope offline;
    StreamingUnifiedAsrManager streaming(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                         UnifiedEncoderPrecision::int8);
    EXPECT_ANY_THROW(streaming.loadModels(folder.path() / "empty", cpu, {}, {}));
    EXPECT_EQ(streaming.mlConfiguration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(streaming.loadedEncoderConfiguration());
}

} // namespace
