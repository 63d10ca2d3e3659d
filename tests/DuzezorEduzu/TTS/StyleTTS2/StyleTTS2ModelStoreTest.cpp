#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace DuzezorEduzu {

// The tests' window into the store's loads in flight: how many callers wait on each.
struct StyleTTS2ModelStoreInternals {
    static int loadWaiters(StyleTTS2ModelStore &store) {
        std::lock_guard lock(store.mutex_);
        return store.loading_.waiting();
    }
    // Waiters on a bert bucket's fetch and on the bucket's download.
    static std::pair<int, int> bertBucketWaiters(StyleTTS2ModelStore &store, int bucket) {
        std::lock_guard lock(store.mutex_);
        const auto fetch = store.bucketFetches_.find({StyleTTS2ModelStore::BucketKind::bert, bucket});
        const auto download = store.bucketDownloads_.find(bucket);
        return {fetch == store.bucketFetches_.end() ? 0 : fetch->second.waiting(),
                download == store.bucketDownloads_.end() ? 0 : download->second.waiting()};
    }
};

namespace {

namespace fs = std::filesystem;
namespace stages = test_support::styletts2;
using platform::coreml::MLComputeUnits;

const std::string styleStoreHubRepo = "VoxtaneInference/StyleTTS-2-coreml";

class StyleTTS2ModelStoreTest : public testing::Test {
protected:
    test_support::TempFolder folder{"stylestore"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path modelFolder = root / "styletts2";
    fs::path hubFolder = hub.root() / styleStoreHubRepo / "iteration_3" / "compiled";
    test_support::LogCapture log{"StyleTTS2ModelStore"};

    StyleTTS2ModelStoreTest() { stages::writeDefaultStages(modelFolder); }
    ~StyleTTS2ModelStoreTest() override { ModelHub::setOfflineMode(false); }

    static void expectError(const std::function<void()> &call, StyleTTS2Error::Case expectedCase,
                            const std::string &message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(error.errorCase(), expectedCase);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
};

TEST_F(StyleTTS2ModelStoreTest, TokenCountsMapToTheDefaultModelOrABucket) {
    for (int bucket : {64, 128, 256})
        stages::writeBucket(modelFolder, bucket);
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    struct Case {
        int tokens;
        const char *bert;
        const char *sampler;
    };
    for (const Case c :
         {Case{1, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"},
          Case{57, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"},
          Case{58, "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"},
          Case{65, "bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"},
          Case{256, "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}}) {
        EXPECT_EQ(store.bertModel(c.tokens)->url().filename(), c.bert) << c.tokens;
        EXPECT_EQ(store.samplerModel(c.tokens)->url().filename(), c.sampler) << c.tokens;
    }
    EXPECT_EQ(store.bertModel(57), store.bert());
    expectError([&] { store.bertModel(257); }, StyleTTS2Error::Case::noBucketAvailable,
                "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    expectError([&] { StyleTTS2ModelStore::resolveBucket(257); }, StyleTTS2Error::Case::noBucketAvailable,
                "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // No rule for small counts: anything up to 64 is bucket 64.
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(1), 64);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2ModelStoreTest, ABucketIsFetchedOnceThenServedFromMemory) {
    stages::writeBucket(hubFolder, 64);
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    const auto first = store.bertModel(60);
    EXPECT_TRUE(fs::exists(modelFolder / "bert_fp16_t64.mlmodelc"));
    EXPECT_TRUE(log.has("Loaded bert_fp16_t64.mlmodelc"));
    const auto requests = hub.requests().size();
    EXPECT_GT(requests, 0u);

    // Gone from disk: a second request must not even look.
    fs::remove_all(modelFolder / "bert_fp16_t64.mlmodelc");
    EXPECT_EQ(store.bertModel(64), first);
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(StyleTTS2ModelStoreTest, StagesGetTheirOwnComputeUnitsUnlessTheCPUAloneIsAsked) {
    stages::writeBucket(modelFolder, 64);
    using Accessor = StyleTTS2ModelStore::ModelPtr (StyleTTS2ModelStore::*)() const;
    struct Stage {
        Accessor accessor;
        MLComputeUnits otherwise;
    };
    const Stage stageTable[] = {
        {&StyleTTS2ModelStore::textEncoder, MLComputeUnits::cpuOnly},
        {&StyleTTS2ModelStore::bert, MLComputeUnits::all},
        {&StyleTTS2ModelStore::refEncoder, MLComputeUnits::cpuAndGPU},
        {&StyleTTS2ModelStore::fusedDiffusionSampler, MLComputeUnits::all},
        {&StyleTTS2ModelStore::durationPredictor, MLComputeUnits::cpuOnly},
        {&StyleTTS2ModelStore::fusedF0nHarSource, MLComputeUnits::cpuOnly},
        {&StyleTTS2ModelStore::decoderPre, MLComputeUnits::cpuAndNeuralEngine},
        {&StyleTTS2ModelStore::decoderUpsample, MLComputeUnits::cpuOnly},
    };
    for (const auto requested : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU}) {
        StyleTTS2ModelStore store(root, requested);
        store.loadIfNeeded({});
        const bool cpu = requested == MLComputeUnits::cpuOnly;
        for (std::size_t i = 0; i < std::size(stageTable); ++i)
            EXPECT_EQ((store.*stageTable[i].accessor)()->configuration().computeUnits,
                      cpu ? MLComputeUnits::cpuOnly : stageTable[i].otherwise)
                << "stage " << i;
        EXPECT_EQ(store.bertModel(64)->configuration().computeUnits,
                  cpu ? MLComputeUnits::cpuOnly : MLComputeUnits::all);
        EXPECT_EQ(store.samplerModel(64)->configuration().computeUnits,
                  cpu ? MLComputeUnits::cpuOnly : MLComputeUnits::all);
    }
}

TEST_F(StyleTTS2ModelStoreTest, UnloadDropsEveryModelAndLoadingAgainRestoresThem) {
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    expectError([&] { store.repoDir(); }, StyleTTS2Error::Case::notInitialized,
                "StyleTTS2 manager has not been initialized. Call initialize() first.");
    store.loadIfNeeded({});
    EXPECT_EQ(store.repoDir(), modelFolder);
    EXPECT_EQ(log.startingWith("Loaded ").size(), 8u);
    EXPECT_EQ(log.startingWith("StyleTTS2 default models loaded in ").size(), 1u);
    EXPECT_TRUE(log.has("Loading StyleTTS2 CoreML models from " + modelFolder.string() + "\u2026"));
    store.loadIfNeeded({});
    EXPECT_EQ(log.startingWith("Loaded ").size(), 8u);

    store.unload();
    expectError([&] { store.textEncoder(); }, StyleTTS2Error::Case::notInitialized,
                "StyleTTS2 manager has not been initialized. Call initialize() first.");
    expectError([&] { store.bertModel(3); }, StyleTTS2Error::Case::notInitialized,
                "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(store.repoDir(), modelFolder);
    store.loadIfNeeded({});
    EXPECT_EQ(log.startingWith("Loaded ").size(), 16u);
    EXPECT_NE(store.decoderUpsample(), nullptr);
}

TEST_F(StyleTTS2ModelStoreTest, ABrokenStageStopsLoadingAndKeepsTheStagesBeforeIt) {
    // Whole for the downloader (every file is there) but not a model.
    std::ofstream(modelFolder / "decoder_pre_fp16.mlmodelc" / "model.mil", std::ios::trunc)
        << "not a program";
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    // Offline the broken copy cannot be fetched again, so the load stops there and names it.
    ModelHub::setOfflineMode(true);
    try {
        store.loadIfNeeded({});
        FAIL() << "a broken model loaded";
    } catch (const CachedCopyError &cached) {
        EXPECT_NE(std::string(cached.what()).find("the hub cannot be reached (offline mode)"),
                  std::string::npos)
            << cached.what();
        try {
            std::rethrow_exception(cached.first());
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::corruptedModel);
            EXPECT_EQ(error.name(), "decoder_pre_fp16.mlmodelc");
            EXPECT_EQ(std::string(error.what()),
                      "StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (" + error.underlying() +
                          ")");
            EXPECT_FALSE(error.underlying().empty());
        }
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(log.startingWith("Loaded ").size(), 6u);
    EXPECT_NE(store.fusedF0nHarSource(), nullptr);
    EXPECT_THROW(store.decoderPre(), StyleTTS2Error);
    EXPECT_TRUE(hub.requests().empty());

    // Once the file is whole again, the next load finishes the stages rather than claiming it is done.
    stages::writeStage(modelFolder, "decoder_pre_fp16.mlmodelc");
    store.loadIfNeeded({});
    EXPECT_NE(store.decoderPre(), nullptr);
    EXPECT_NE(store.decoderUpsample(), nullptr);
}

TEST_F(StyleTTS2ModelStoreTest, ADamagedCachedStageOrBucketIsFetchedOnceMore) {
    // Whole for the downloader (every file is there) but not a model: without a second fetch every
    // later load would fail until the user deleted the folder by hand.
    stages::writeDefaultStages(hubFolder);
    stages::writeBucket(hubFolder, 64);
    stages::writeBucket(modelFolder, 64);
    struct Case {
        std::string file;
        std::function<void(StyleTTS2ModelStore &)> use;
    };
    for (const Case &c : {Case{"decoder_pre_fp16.mlmodelc/model.mil",
                               [](StyleTTS2ModelStore &store) { store.loadIfNeeded({}); }},
                          Case{"bert_fp16_t64.mlmodelc/model.mil", [](StyleTTS2ModelStore &store) {
                                   store.loadIfNeeded({});
                                   store.bertModel(60);
                               }}}) {
        SCOPED_TRACE(c.file);
        const auto good = fs::file_size(modelFolder / c.file);
        std::ofstream(modelFolder / c.file, std::ios::trunc) << "not a program";
        StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
        const auto outcome = test_support::callOutcome([&] { c.use(store); });
        EXPECT_EQ(outcome, "returned");
        EXPECT_EQ(fs::file_size(modelFolder / c.file), good);
        EXPECT_NE(store.decoderUpsample(), nullptr);
    }
}

TEST_F(StyleTTS2ModelStoreTest, ABucketTransferHoldsNoOtherCallOfTheStore) {
    stages::writeBucket(hubFolder, 64);
    stages::writeBucket(hubFolder, 128);
    std::string heldFile;
    for (const auto &entry : fs::recursive_directory_iterator(hubFolder / "bert_fp16_t128.mlmodelc"))
        if (entry.is_regular_file()) {
            heldFile = fs::relative(entry.path(), hub.root() / styleStoreHubRepo).generic_string();
            break;
        }
    const auto heldPath = test_support::LocalHub::resolvePath(styleStoreHubRepo, "main", heldFile);
    hub.script(heldPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    const auto bucket64 = store.bertModel(60);

    auto held = std::async(std::launch::async, [&] { return store.bertModel(100); });
    ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
    // While bucket 128 waits on the hub, the store answers from what it holds. (A second bucket's
    // download would wait for the hub's lock on the model folder, not for the store.)
    auto others = std::async(std::launch::async, [&] {
        EXPECT_NE(store.textEncoder(), nullptr);
        EXPECT_EQ(store.repoDir(), modelFolder);
        EXPECT_EQ(store.bertModel(40), store.bert());
        return store.bertModel(64);
    });
    const bool answered = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Overlapping requests for the held bucket wait for its one fetch.
    auto again = std::async(std::launch::async, [&] { return store.bertModel(120); });
    auto sampler = std::async(std::launch::async, [&] { return store.samplerModel(128); });
    EXPECT_TRUE(test_support::waitUntil([&] {
        return StyleTTS2ModelStoreInternals::bertBucketWaiters(store, 128) == std::pair{2, 2};
    })) << "the overlapping requests never joined the bucket's fetch and download";
    hub.releaseHeld();
    EXPECT_TRUE(answered) << "a call waited for the transfer";
    EXPECT_EQ(others.get(), bucket64);
    const auto first = held.get();
    EXPECT_EQ(first->url().filename(), "bert_fp16_t128.mlmodelc");
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(sampler.get()->url().filename(), "fused_diffusion_sampler_fp16_t128.mlmodelc");
    EXPECT_EQ(log.startingWith("Loaded bert_fp16_t128.mlmodelc").size(), 1u);
    EXPECT_EQ(store.bertModel(128), first);
}

TEST_F(StyleTTS2ModelStoreTest, TheStagesTransferHoldsNoOtherCallAndAnUnloadLeavesTheStoreEmpty) {
    fs::remove_all(modelFolder);
    stages::writeDefaultStages(hubFolder);
    std::string heldFile;
    for (const auto &entry : fs::recursive_directory_iterator(hubFolder))
        if (entry.is_regular_file()) {
            heldFile = fs::relative(entry.path(), hub.root() / styleStoreHubRepo).generic_string();
            break;
        }
    const auto heldPath = test_support::LocalHub::resolvePath(styleStoreHubRepo, "main", heldFile);
    hub.script(heldPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    const std::string notInitialized = StyleTTS2Error::notInitialized().what();
    const auto outcome = [&] { return test_support::callOutcome([&] { store.loadIfNeeded({}); }, "loaded"); };

    auto first = std::async(std::launch::async, outcome);
    ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
    auto asked = std::async(std::launch::async, [&] {
        expectError([&] { store.textEncoder(); }, StyleTTS2Error::Case::notInitialized, notInitialized);
        expectError([&] { store.repoDir(); }, StyleTTS2Error::Case::notInitialized, notInitialized);
        store.unload();
    });
    const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    auto second = std::async(std::launch::async, outcome);
    EXPECT_TRUE(test_support::waitUntil([&] {
        return StyleTTS2ModelStoreInternals::loadWaiters(store) == 2;
    })) << "the second load never joined the one in flight";
    hub.releaseHeld();
    EXPECT_TRUE(answered) << "a call waited for the transfer";
    // The unload came while the load ran: the load fails and installs nothing.
    EXPECT_EQ(first.get(), StyleTTS2Error::cleanedUpWhileLoading().what());
    EXPECT_EQ(second.get(), StyleTTS2Error::cleanedUpWhileLoading().what());
    EXPECT_EQ(log.startingWith("Loading StyleTTS2 CoreML models from").size(), 1u);
    expectError([&] { store.decoderUpsample(); }, StyleTTS2Error::Case::notInitialized, notInitialized);
    expectError([&] { store.repoDir(); }, StyleTTS2Error::Case::notInitialized, notInitialized);

    store.loadIfNeeded({});
    EXPECT_NE(store.decoderUpsample(), nullptr);
    EXPECT_EQ(store.repoDir(), modelFolder);
}

TEST_F(StyleTTS2ModelStoreTest, AMissingBucketFileOnTheHubIsADownloadFailure) {
    StyleTTS2ModelStore store(root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    try {
        store.samplerModel(100);
        FAIL() << "a bucket appeared from nowhere";
    } catch (const StyleTTS2Error &error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::downloadFailed);
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: bucket T=128 \u2014 ", 0), 0u)
            << error.what();
    }
}

} // namespace
} // namespace DuzezorEduzu
