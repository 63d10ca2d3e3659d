#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelLoadGate.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>

namespace DuzezorEduzu {

// The tests' window into the store's load in flight: how many callers wait on it.
struct Supertonic3ModelStoreInternals {
    static int loadWaiters(Supertonic3ModelStore &store) {
        std::lock_guard lock(store.mutex_);
        return store.loading_.waiting();
    }
};

namespace {

namespace fs = std::filesystem;
namespace Supertonic3Downloader = Supertonic3ResourceDownloader;
using platform::coreml::MLComputeUnits;
using Q = Supertonic3Quantization;

const std::string supertonic3Repo = "VoxtaneInference/supertonic-3-coreml";

class Supertonic3StoreTest : public testing::Test {
protected:
    test_support::TempFolder folder{"supertonic3store"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path repoDir = root / "supertonic-3";
    fs::path published = hub.root() / supertonic3Repo;

    std::string errorOf(const std::function<void()> &call) {
        try {
            try {
                call();
            } catch (const CachedCopyError &error) {
                // No other copy could be had: the load's own failure is the first reason.
                std::rethrow_exception(error.first());
            }
        } catch (const Supertonic3Error &error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(Supertonic3StoreTest, AFullCacheIsUsedWithoutARequest) {
    test_support::LogCapture log("Supertonic3ResourceDownloader");
    test_support::writeSupertonic3Repo(repoDir, "ane-int4");
    EXPECT_EQ(Supertonic3Downloader::ensureModels(root, "ane-int4", {}, {}), repoDir);
    EXPECT_TRUE(log.has("Supertonic-3 assets found in cache at " + repoDir.string()));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3StoreTest, TheBucketedVariantFetchesItsThreeEstimatorsOnly) {
    test_support::writeSupertonic3Repo(published, "ane-int4");
    test_support::writeSupertonic3Repo(published, "dyn-int8");
    test_support::writeSupertonic3Repo(published, std::nullopt);
    test_support::LogCapture log("Supertonic3ResourceDownloader");
    EXPECT_EQ(Supertonic3Downloader::ensureModels(root, "ane-int4", {}, {}), repoDir);
    EXPECT_TRUE(log.has("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));
    for (int bucket : {128, 256, 512})
        EXPECT_TRUE(fs::exists(repoDir / "VectorEstimatorVariants" /
                               ("VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc")))
            << bucket;
    EXPECT_FALSE(fs::exists(repoDir / "VectorEstimator.mlmodelc"));
    EXPECT_FALSE(fs::exists(repoDir / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc"));
    EXPECT_TRUE(fs::exists(repoDir / "unicode_indexer.json"));
}

TEST_F(Supertonic3StoreTest, AFailedDownloadIsWrapped) {
    const std::string error = errorOf([&] { Supertonic3Downloader::ensureModels(root, "dyn-int8", {}, {}); });
    EXPECT_EQ(error.rfind("Supertonic3 download failed: ", 0), 0u) << error;
}

TEST_F(Supertonic3StoreTest, LatentLengthsPickTheFirstBucketThatHoldsThem) {
    test_support::writeSupertonic3Repo(repoDir, "ane-int4");
    Supertonic3ModelStore store(root, MLComputeUnits::all);
    test_support::LogCapture log("Supertonic3ModelStore");
    store.loadIfNeeded({});
    EXPECT_TRUE(log.containing("VectorEstimator_L").empty());
    const std::pair<int, int> cases[] = {{1, 128}, {128, 128}, {129, 256}, {512, 512}, {2, 128}};
    for (const auto &[latent, bucket] : cases) {
        const auto choice = store.vectorEstimator(latent);
        EXPECT_EQ(choice.length, bucket) << latent;
        ASSERT_NE(choice.model, nullptr);
        EXPECT_EQ(choice.model->url().filename(),
                  "VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc");
        EXPECT_EQ(choice.model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    // Loaded on first use, then kept.
    EXPECT_EQ(log.containing("Loaded VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc").size(), 1u);
    EXPECT_EQ(
        errorOf([&] { store.vectorEstimator(513); }),
        "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; "
        "use a dynamic VectorEstimator");
}

TEST_F(Supertonic3StoreTest, ComputeUnitsFollowTheVariant) {
    struct Case {
        Supertonic3VectorEstimator option;
        std::optional<std::string> variant;
        MLComputeUnits units;
        MLComputeUnits estimatorUnits;
    };
    const Case cases[] = {
        {Supertonic3VectorEstimator::dynamic(Q::int8), "dyn-int8", MLComputeUnits::all,
         MLComputeUnits::cpuAndGPU},
        {Supertonic3VectorEstimator::fp16Dynamic(), std::nullopt, MLComputeUnits::cpuAndGPU,
         MLComputeUnits::cpuAndGPU},
        {Supertonic3VectorEstimator::dynamic(Q::int6), "dyn-int6", MLComputeUnits::cpuOnly,
         MLComputeUnits::cpuOnly},
        {Supertonic3VectorEstimator::aneBucketed(Q::int8), "ane-int8", MLComputeUnits::cpuOnly,
         MLComputeUnits::cpuOnly},
    };
    for (const auto &c : cases) {
        test_support::writeSupertonic3Repo(repoDir, c.variant);
        Supertonic3ModelStore store(root, c.units, c.option);
        store.loadIfNeeded({});
        for (const auto &model : {store.textEncoder(), store.durationPredictor(), store.vocoder()})
            EXPECT_EQ(model->configuration().computeUnits, c.units) << model->url();
        const auto estimator = store.vectorEstimator(300);
        EXPECT_EQ(estimator.model->configuration().computeUnits, c.estimatorUnits) << estimator.model->url();
        EXPECT_EQ(estimator.length,
                  c.option.kind == Supertonic3VectorEstimator::Kind::aneBucketed ? 512 : 300);
    }
}

TEST_F(Supertonic3StoreTest, TtsJsonValuesOrTheDefaults) {
    // Models of the latent width the file declares (4 x 32 channels).
    test_support::Supertonic3FixtureOptions width128;
    width128.channels = 128;
    test_support::writeSupertonic3Repo(
        repoDir, "ane-int4", width128, 256,
        R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})");
    Supertonic3ModelStore custom(root, MLComputeUnits::cpuOnly);
    EXPECT_EQ(custom.config(), Supertonic3Config::defaults());
    custom.loadIfNeeded({});
    EXPECT_EQ(custom.config(), (Supertonic3Config{{22050, 256}, {4, 32}}));

    // A file that does not decode leaves the defaults, and the default width is the models' again.
    test_support::writeSupertonic3Repo(repoDir, "ane-int4", {}, 256);
    test_support::writeSupertonic3File(repoDir / "tts.json",
                                       R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}})");
    test_support::LogCapture log("Supertonic3ModelStore");
    Supertonic3ModelStore noTtl(root, MLComputeUnits::cpuOnly);
    noTtl.loadIfNeeded({});
    EXPECT_EQ(noTtl.config(), Supertonic3Config::defaults());
    const auto warnings = log.startingWith("Failed to decode tts.json (");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].ends_with("); using compile-time defaults")) << warnings[0];
    EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::error, warnings[0]));
}

TEST_F(Supertonic3StoreTest, LoadLinesFailuresAndUnload) {
    test_support::writeSupertonic3Repo(repoDir, "dyn-int4");
    test_support::LogCapture log("Supertonic3ModelStore");
    Supertonic3ModelStore store(root, MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::dynamic(Q::int4));
    EXPECT_EQ(errorOf([&] { store.textEncoder(); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(errorOf([&] { store.repoDir(); }), Supertonic3Error::notInitialized().what());
    store.loadIfNeeded({});
    EXPECT_TRUE(log.has("Loading Supertonic-3 CoreML models from " + repoDir.string() + "\u2026"));
    EXPECT_TRUE(log.has("Loaded TextEncoder.mlmodelc"));
    EXPECT_TRUE(log.has("Loaded VectorEstimatorVariants/VectorEstimator_int4.mlmodelc"));
    EXPECT_EQ(log.startingWith("Supertonic-3 models loaded in ").size(), 1u);
    EXPECT_EQ(store.unicodeIndexerURL(), repoDir / "unicode_indexer.json");

    store.unload();
    EXPECT_EQ(errorOf([&] { store.vocoder(); }), Supertonic3Error::notInitialized().what());
    EXPECT_EQ(errorOf([&] { store.vectorEstimator(5); }), Supertonic3Error::notInitialized().what());
    EXPECT_EQ(store.repoDir(), repoDir);

    // A fresh store over a damaged folder: the file's name in the error.
    fs::remove_all(repoDir / "Vocoder.mlmodelc" / "model.mil");
    test_support::writeSupertonic3File(repoDir / "Vocoder.mlmodelc" / "model.mil", "not a program");
    Supertonic3ModelStore damaged(root, MLComputeUnits::cpuOnly,
                                  Supertonic3VectorEstimator::dynamic(Q::int4));
    ModelHub::setOfflineMode(true); // no refetch: the damaged copy's own failure
    EXPECT_EQ(errorOf([&] {
                  damaged.loadIfNeeded({});
              }).rfind("Supertonic3 model appears corrupted: Vocoder.mlmodelc (", 0),
              0u);
    ModelHub::setOfflineMode(false);
    // What loaded before the damaged file does not count as loaded, and a later call loads again.
    EXPECT_EQ(errorOf([&] { damaged.textEncoder(); }), Supertonic3Error::notInitialized().what());
    test_support::writeSupertonic3Repo(repoDir, "dyn-int4");
    damaged.loadIfNeeded({});
    EXPECT_NE(damaged.vocoder(), nullptr);
    EXPECT_NE(damaged.vectorEstimator(5).model, nullptr);

    // A bucket file gone after loading: its name in the error, and nothing kept.
    test_support::writeSupertonic3Repo(repoDir, "ane-int4");
    Supertonic3ModelStore bucketed(root, MLComputeUnits::cpuOnly);
    bucketed.loadIfNeeded({});
    fs::remove_all(repoDir / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc");
    ModelHub::setOfflineMode(true); // online it is fetched again (the cached-copy table)
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(
            errorOf([&] { bucketed.vectorEstimator(200); }),
            "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc");
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3StoreTest, AVoiceStyleIsFetchedAloneAndOnlyWhenMissing) {
    const std::string style = test_support::supertonic3VoiceStyleJson({1, 50, 256}, {1, 8, 16});
    hub.addFile(supertonic3Repo, "voice_styles/M1.json", style);
    hub.addFile(supertonic3Repo, "voice_styles/F1.json", style);
    test_support::LogCapture log("Supertonic3ResourceDownloader");

    const auto file = Supertonic3Downloader::downloadVoiceStyle(Supertonic3Voice::m1, root, {}, {});
    EXPECT_EQ(file, repoDir / "voice_styles" / "M1.json");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(repoDir / "voice_styles" / "F1.json"));
    EXPECT_TRUE(log.has("Downloading Supertonic-3 voice M1 from HuggingFace\u2026"));
    EXPECT_EQ(
        hub.requestsFor(test_support::LocalHub::resolvePath(supertonic3Repo, "main", "voice_styles/F1.json"))
            .size(),
        0u);

    const auto before = hub.requests().size();
    EXPECT_EQ(Supertonic3Downloader::loadVoiceStyle(Supertonic3Voice::m1, root, {}, {}).name, "M1");
    EXPECT_EQ(hub.requests().size(), before);
    EXPECT_TRUE(log.has("Supertonic-3 voice M1 found in cache"));

    // Published under another name only: the file is missing after the download.
    EXPECT_EQ(errorOf([&] { Supertonic3Downloader::downloadVoiceStyle(Supertonic3Voice::f3, root, {}, {}); }),
              "Supertonic3 download failed: voice F3 missing after download");
}

TEST_F(Supertonic3StoreTest, TheTransferHoldsNoOtherCallAndAnUnloadLeavesTheStoreEmpty) {
    test_support::writeSupertonic3Repo(published, std::nullopt);
    const auto heldPath =
        test_support::LocalHub::resolvePath(supertonic3Repo, "main", "unicode_indexer.json");
    hub.script(heldPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
    test_support::LogCapture log("Supertonic3ModelStore");
    Supertonic3ModelStore store(root, MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::fp16Dynamic());
    const std::string notInitialized = Supertonic3Error::notInitialized().what();
    const auto outcome = [&] { return errorOf([&] { store.loadIfNeeded({}); }); };

    auto first = std::async(std::launch::async, outcome);
    ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
    auto asked = std::async(std::launch::async, [&] {
        EXPECT_EQ(errorOf([&] { store.textEncoder(); }), notInitialized);
        EXPECT_EQ(errorOf([&] { store.repoDir(); }), notInitialized);
        store.unload();
    });
    const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    auto second = std::async(std::launch::async, outcome);
    EXPECT_TRUE(test_support::waitUntil([&] {
        return Supertonic3ModelStoreInternals::loadWaiters(store) == 2;
    })) << "the second load never joined the one in flight";
    hub.releaseHeld();
    EXPECT_TRUE(answered) << "a call waited for the transfer";
    // The unload came while the load ran: the load fails and installs nothing.
    EXPECT_EQ(first.get(), Supertonic3Error::cleanedUpWhileLoading().what());
    EXPECT_EQ(second.get(), Supertonic3Error::cleanedUpWhileLoading().what());
    EXPECT_EQ(log.startingWith("Loading Supertonic-3 CoreML models from").size(), 1u);
    EXPECT_EQ(errorOf([&] { store.vocoder(); }), notInitialized);
    EXPECT_EQ(errorOf([&] { store.repoDir(); }), notInitialized);

    store.loadIfNeeded({});
    EXPECT_NE(store.vocoder(), nullptr);
    EXPECT_EQ(store.repoDir(), repoDir);
}

TEST_F(Supertonic3StoreTest, ABucketLoadHoldsNoOtherCallAndAnUnloadLeavesTheStoreWithoutIt) {
    test_support::writeSupertonic3Repo(repoDir, "ane-int4");
    test_support::LogCapture log("Supertonic3ModelStore");
    Supertonic3ModelStore store(root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    const std::string notInitialized = Supertonic3Error::notInitialized().what();
    test_support::ModelLoadGate gate("VectorEstimator_L256_int4.mlmodelc");

    auto held = std::async(std::launch::async, [&] { return store.vectorEstimator(200); });
    ASSERT_TRUE(gate.waitForHeld());
    // While bucket 256 loads, the store answers, loads another bucket and unloads.
    auto others = std::async(std::launch::async, [&] {
        EXPECT_NE(store.textEncoder(), nullptr);
        EXPECT_EQ(store.repoDir(), repoDir);
        EXPECT_EQ(store.vectorEstimator(100).length, 128);
        store.unload();
    });
    const bool answered = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate.release();
    EXPECT_TRUE(answered) << "a call waited for the bucket load";
    others.get();
    const auto first = held.get();
    ASSERT_NE(first.model, nullptr);
    EXPECT_EQ(first.length, 256);

    // The unload came while the load ran: its caller got the model, the store kept nothing.
    EXPECT_EQ(errorOf([&] { store.textEncoder(); }), notInitialized);
    const auto again = store.vectorEstimator(200);
    EXPECT_NE(again.model, first.model);
    EXPECT_EQ(log.containing("Loaded VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc").size(), 2u);
}

} // namespace
} // namespace DuzezorEduzu
