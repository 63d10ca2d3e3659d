#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stop_token>

#include <functional>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

class LuxTtsStoreTest : public testing::Test {
protected:
    test_support::TempFolder folder{"luxstore"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path modelFolder = root / "luxtts";
    fs::path published = hub.root() / "VoxtaneInference/luxtts-coreml";

    static std::string errorOf(const std::function<void()> &call) {
        try {
            try {
                call();
            } catch (const CachedCopyError &error) {
                // No other copy could be had: the load's own failure is the first reason.
                std::rethrow_exception(error.first());
            }
        } catch (const LuxTtsError &error) {
            return error.what();
        }
        return "no error";
    }
};

const std::string luxNotInitialized = "LuxTTS is not initialized. Call initialize() first.";

TEST_F(LuxTtsStoreTest, AFullCacheIsUsedWithoutARequest) {
    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    test_support::LogCapture log("LuxTtsResourceDownloader");
    EXPECT_EQ(LuxTtsResourceDownloader::ensureModels(root, "gpu", {}, {}), modelFolder);
    EXPECT_TRUE(log.has("LuxTTS assets found in cache at " + modelFolder.string()));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LuxTtsStoreTest, AMissingConfigFileMeansADownload) {
    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    fs::remove(modelFolder / "config.json");
    test_support::writeLuxTtsRepo(published, "gpu");
    test_support::LogCapture log("LuxTtsResourceDownloader");
    EXPECT_EQ(LuxTtsResourceDownloader::ensureModels(root, "gpu", {}, {}), modelFolder);
    EXPECT_TRUE(log.has("Downloading LuxTTS CoreML assets (gpu/) from HuggingFace\u2026"));
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(fs::exists(modelFolder / "config.json"));
}

// A vocoder fetched once more on first use takes the request's stop: a stop while the hub holds the
// transfer ends the call at once as CancellationError.
TEST_F(LuxTtsStoreTest, AStopEndsTheVocodersRefetchAsCancellation) {
    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    test_support::writeLuxTtsRepo(published, "gpu");
    LuxTtsModelStore store(root, "gpu");
    store.loadIfNeeded({}, {});
    std::ofstream(modelFolder / "vocoder" / "Vocoder282.mlmodelc" / "model.mil") << "damaged";
    const std::string path = test_support::LocalHub::resolvePath("VoxtaneInference/luxtts-coreml", "main",
                                                                 "vocoder/Vocoder282.mlmodelc/model.mil");
    test_support::LocalHub::Fault silent;
    silent.silent = true;
    hub.script(path, {silent}, true);
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { store.vocoder(282, stop.get_token()); });
    ASSERT_TRUE(hub.waitForRequests(path, 1));
    stop.request_stop();
    const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    hub.releaseHeld();
    EXPECT_TRUE(ended) << "the stopped load still waits for the held transfer";
    EXPECT_THROW(call.get(), CancellationError);
}

TEST_F(LuxTtsStoreTest, AFailedDownloadIsWrapped) {
    const std::string error = errorOf([&] { LuxTtsResourceDownloader::ensureModels(root, "ane", {}, {}); });
    EXPECT_EQ(error.rfind("LuxTTS model download failed: ", 0), 0u) << error;
}

TEST_F(LuxTtsStoreTest, ComputeUnitsFollowTheVariantUnlessOverridden) {
    struct Case {
        std::string variant;
        std::optional<MLComputeUnits> override;
        MLComputeUnits models;
        MLComputeUnits vocoders;
    };
    const Case cases[] = {
        {"ane", std::nullopt, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
        {"gpu", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {"ane", MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    for (const auto &c : cases) {
        test_support::writeLuxTtsRepo(modelFolder, c.variant);
        LuxTtsModelStore store(root, c.variant, c.override);
        store.loadIfNeeded({}, {});
        EXPECT_EQ(store.textEncoder()->url(), modelFolder / c.variant / "TextEncoder.mlmodelc");
        EXPECT_EQ(store.fmDecoder()->url(), modelFolder / c.variant / "FmDecoder.mlmodelc");
        EXPECT_EQ(store.textEncoder()->configuration().computeUnits, c.models) << c.variant;
        EXPECT_EQ(store.fmDecoder()->configuration().computeUnits, c.models) << c.variant;
        EXPECT_EQ(store.vocoder(282, {})->configuration().computeUnits, c.vocoders) << c.variant;
    }
}

TEST_F(LuxTtsStoreTest, VocodersAreKeptUnderTheBucketAskedFor) {
    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    LuxTtsModelStore store(root, "gpu");
    store.loadIfNeeded({}, {});
    test_support::LogCapture log("LuxTtsModelStore");
    const auto odd = store.vocoder(400, {});
    EXPECT_EQ(odd->url().filename(), "Vocoder555.mlmodelc");
    EXPECT_EQ(store.vocoder(400, {}), odd);
    const auto large = store.vocoder(555, {});
    EXPECT_NE(large, odd);
    EXPECT_EQ(large->url().filename(), "Vocoder555.mlmodelc");
    EXPECT_EQ(store.vocoder(282, {})->url().filename(), "Vocoder282.mlmodelc");
    EXPECT_EQ(log.containing("Loaded vocoder/Vocoder555.mlmodelc").size(), 2u);
    EXPECT_EQ(log.containing("Loaded vocoder/Vocoder282.mlmodelc").size(), 1u);
}

TEST_F(LuxTtsStoreTest, NothingIsHandedOutBeforeLoadingOrAfterUnloading) {
    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    LuxTtsModelStore store(root, "gpu");
    EXPECT_EQ(errorOf([&] { store.textEncoder(); }), luxNotInitialized);
    EXPECT_EQ(errorOf([&] { store.fmDecoder(); }), luxNotInitialized);
    EXPECT_EQ(errorOf([&] { store.tokenizer(); }), luxNotInitialized);
    EXPECT_EQ(errorOf([&] { store.vocoder(282, {}); }), luxNotInitialized);

    test_support::LogCapture log("LuxTtsModelStore");
    store.loadIfNeeded({}, {});
    EXPECT_EQ(store.tokenizer()->vocabSize(), 10);
    store.loadIfNeeded({}, {}); // already loaded: nothing happens
    EXPECT_EQ(log.containing("Loaded gpu/TextEncoder.mlmodelc").size(), 1u);
    EXPECT_EQ(log.startingWith("LuxTTS models loaded in ").size(), 1u);
    EXPECT_TRUE(log.has("Loading LuxTTS CoreML models (gpu/) from " + modelFolder.string() + "\u2026"));

    store.unload();
    EXPECT_EQ(errorOf([&] { store.tokenizer(); }), luxNotInitialized);
    EXPECT_EQ(errorOf([&] { store.textEncoder(); }), luxNotInitialized);
    // The folder stays known, so a vocoder can still be found.
    EXPECT_EQ(store.repoDirectory(), modelFolder);
    EXPECT_EQ(store.vocoder(282, {})->url().filename(), "Vocoder282.mlmodelc");

    store.loadIfNeeded({}, {});
    EXPECT_EQ(log.containing("Loaded gpu/TextEncoder.mlmodelc").size(), 2u);
    EXPECT_NE(store.fmDecoder(), nullptr);
}

TEST_F(LuxTtsStoreTest, BrokenFilesAreNamed) {
    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    std::ofstream(modelFolder / "gpu" / "FmDecoder.mlmodelc" / "model.mil", std::ios::trunc)
        << "not a program";
    EXPECT_EQ(errorOf([&] {
                  LuxTtsModelStore(root, "gpu").loadIfNeeded({}, {});
              }).rfind("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0),
              0u);

    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    test_support::writeLuxTtsTokens(modelFolder / "tokens.txt", {"a", "b"});
    EXPECT_EQ(errorOf([&] { LuxTtsModelStore(root, "gpu").loadIfNeeded({}, {}); }),
              "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");

    test_support::writeLuxTtsRepo(modelFolder, "gpu");
    LuxTtsModelStore store(root, "gpu");
    store.loadIfNeeded({}, {});
    fs::remove_all(modelFolder / "vocoder" / "Vocoder555.mlmodelc");
    EXPECT_EQ(errorOf([&] { store.vocoder(555, {}); }),
              "LuxTTS model file not found: vocoder/Vocoder555.mlmodelc");
    EXPECT_EQ(errorOf([&] { store.vocoder(555, {}); }),
              "LuxTTS model file not found: vocoder/Vocoder555.mlmodelc");
}

} // namespace
} // namespace DuzezorEduzu
