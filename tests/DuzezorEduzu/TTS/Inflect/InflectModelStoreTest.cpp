#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelLoadGate.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <functional>
#include <mutex>

namespace DuzezorEduzu {

// The tests' window into the store's load in flight: how many callers wait on it.
struct InflectModelStoreInternals {
    static int loadWaiters(InflectModelStore &store) {
        std::lock_guard lock(store.mutex_);
        return store.loading_.waiting();
    }
};

namespace {

namespace fs = std::filesystem;
namespace models = test_support::inflect;
using platform::coreml::MLComputeUnits;

class InflectModelStoreTest : public testing::Test {
protected:
    test_support::TempFolder folder{"inflectstore"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path modelFolder = root / "inflect-v2-coreml" / "nano";
    fs::path hubFolder = hub.root() / "VoxtaneInference" / "inflect-v2-coreml" / "nano";
    test_support::LogCapture log{""};

    InflectModelStoreTest() { models::writeAll(modelFolder, {}, {}); }

    static void expectError(const std::function<void()> &call, InflectError::Case expectedCase,
                            const std::string &message) {
        try {
            try {
                call();
            } catch (const CachedCopyError &error) {
                // No other copy could be had: the load's own failure is the first reason.
                std::rethrow_exception(error.first());
            }
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const InflectError &error) {
            EXPECT_EQ(error.errorCase(), expectedCase);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
};

TEST_F(InflectModelStoreTest, ACompleteFolderIsUsedWithoutAskingTheHub) {
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.has("Inflect nano models found in cache at " + modelFolder.string()));
    EXPECT_TRUE(log.has("Inflect nano encoder loaded from " + modelFolder.string()));
    EXPECT_EQ(store.encoder()->url().filename(), "encoder.mlmodelc");
}

TEST_F(InflectModelStoreTest, OneMissingBucketFetchesTheRepository) {
    fs::remove_all(modelFolder / "synthesizer_f640.mlmodelc");
    models::writeDecoder(hubFolder, 640, {});
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(log.has("Downloading Inflect nano CoreML models from HuggingFace\u2026"));
    EXPECT_TRUE(fs::exists(modelFolder / "synthesizer_f640.mlmodelc" / "coremldata.bin"));
}

TEST_F(InflectModelStoreTest, AFailedDownloadIsReportedAsSuch) {
    fs::remove_all(modelFolder / "encoder.mlmodelc");
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    try {
        store.loadIfNeeded({});
        ADD_FAILURE() << "no error";
    } catch (const InflectError &error) {
        EXPECT_EQ(error.errorCase(), InflectError::Case::downloadFailed) << error.what();
    }
}

TEST_F(InflectModelStoreTest, FrameCountsPickTheSmallestBucketThatHoldsThem) {
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    expectError([&] { store.synthesizer(10); }, InflectError::Case::notInitialized,
                "Inflect backend is not initialized; call initialize() first.");
    store.loadIfNeeded({});
    struct Row {
        int64_t frames;
        int bucket;
    };
    for (const Row row : {Row{1, 256}, Row{256, 256}, Row{257, 384}, Row{1025, 2048}, Row{2048, 2048}}) {
        const auto [model, bucket] = store.synthesizer(row.frames);
        EXPECT_EQ(bucket, row.bucket) << row.frames;
        EXPECT_EQ(model->url().filename(), "synthesizer_f" + std::to_string(row.bucket) + ".mlmodelc");
    }
    expectError([&] { store.synthesizer(2049); }, InflectError::Case::durationOverflow,
                "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");

    // Loaded once and then kept: no log line, and the files are no longer needed.
    log.clear();
    fs::remove_all(modelFolder / "synthesizer_f384.mlmodelc");
    const auto first = store.synthesizer(300).first;
    EXPECT_EQ(store.synthesizer(384).first, first);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.startingWith("Inflect nano synthesizer bucket").empty());
}

TEST_F(InflectModelStoreTest, UnloadDropsTheModelsButKeepsTheFolder) {
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    const auto before = store.synthesizer(500).first;
    store.unload();
    expectError([&] { store.encoder(); }, InflectError::Case::notInitialized,
                "Inflect backend is not initialized; call initialize() first.");
    log.clear();
    const auto after = store.synthesizer(500).first;
    EXPECT_NE(after, before);
    EXPECT_TRUE(log.has("Inflect nano synthesizer bucket f512 loaded"));
}

TEST_F(InflectModelStoreTest, MissingAndDamagedModelsAreNamedAndFetchedOnce) {
    // Whole for the downloader (every file is there), so no download, but not a model.
    const fs::path program = modelFolder / "synthesizer_f768.mlmodelc" / "model.mil";
    std::ofstream(program, std::ios::trunc) << "not a program";
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    // Offline: nothing is touched and the error says why.
    ModelHub::setOfflineMode(true);
    try {
        store.synthesizer(700);
        ADD_FAILURE() << "no error";
    } catch (const CachedCopyError &cached) {
        EXPECT_NE(std::string(cached.what()).find("the hub cannot be reached (offline mode)"),
                  std::string::npos);
        try {
            std::rethrow_exception(cached.first());
        } catch (const InflectError &error) {
            EXPECT_EQ(error.errorCase(), InflectError::Case::corruptedModel);
            EXPECT_EQ(std::string(error.what())
                          .rfind("Inflect model synthesizer_f768.mlmodelc failed to load: ", 0),
                      0u)
                << error.what();
        }
    }
    EXPECT_EQ(fs::file_size(program), 13u);
    // Not cached: a repaired file loads on the next request.
    fs::remove_all(modelFolder / "synthesizer_f768.mlmodelc");
    expectError([&] { store.synthesizer(700); }, InflectError::Case::modelFileNotFound,
                "Inflect model file not found: synthesizer_f768.mlmodelc");
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
    models::writeDecoder(modelFolder, 768, {});
    EXPECT_EQ(store.synthesizer(700).second, 768);

    // A damaged encoder or bucket is fetched once more (a 503 on the way is retried). An encoder cut
    // short loses the weights its program names, so the folder looks incomplete before any load.
    models::writeAll(hubFolder, {}, {});
    struct Case {
        std::string file;
        bool cutInHalf;
        bool serviceUnavailableOnce;
    };
    for (const Case &c :
         {Case{"encoder.mlmodelc/model.mil", true, false}, Case{"encoder.mlmodelc/model.mil", false, false},
          Case{"synthesizer_f256.mlmodelc/model.mil", false, true}}) {
        SCOPED_TRACE(c.file + (c.cutInHalf ? " cut in half" : " overwritten"));
        ASSERT_TRUE(fs::exists(modelFolder / c.file));
        const auto good = fs::file_size(modelFolder / c.file);
        if (c.cutInHalf)
            fs::resize_file(modelFolder / c.file, good / 2);
        else
            std::ofstream(modelFolder / c.file, std::ios::trunc) << "program {";
        const auto damaged = fs::file_size(modelFolder / c.file);
        const auto fetches = [&] {
            std::size_t count = 0;
            for (const auto &request : hub.requests())
                count += request.path.ends_with("/nano/" + c.file) ? 1 : 0;
            return count;
        };
        const auto fetchesBefore = fetches();
        // Offline: the damaged copy is named, nothing is touched.
        ModelHub::setOfflineMode(true);
        try {
            InflectModelStore offline(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
            offline.loadIfNeeded({});
            offline.synthesizer(200);
            ADD_FAILURE() << "no error";
        } catch (const CachedCopyError &cached) {
            EXPECT_NE(std::string(cached.what()).find("cannot be used ("), std::string::npos)
                << cached.what();
            EXPECT_NE(std::string(cached.what()).find("the hub cannot be reached (offline mode)"),
                      std::string::npos)
                << cached.what();
        }
        ModelHub::setOfflineMode(false);
        EXPECT_EQ(fs::file_size(modelFolder / c.file), damaged);
        EXPECT_EQ(fetches(), fetchesBefore);

        if (c.serviceUnavailableOnce)
            hub.script(test_support::LocalHub::resolvePath("VoxtaneInference/inflect-v2-coreml", "main",
                                                           "nano/" + c.file),
                       {test_support::LocalHub::Fault{.status = 503, .retryAfter = "0"}});
        InflectModelStore fresh(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
        fresh.loadIfNeeded({});
        EXPECT_EQ(fresh.synthesizer(200).second, 256);
        EXPECT_EQ(fetches() - fetchesBefore, c.serviceUnavailableOnce ? 2u : 1u);
        EXPECT_EQ(fs::file_size(modelFolder / c.file), good);
    }
}

TEST_F(InflectModelStoreTest, TheTransferHoldsNoOtherCallAndAnUnloadLeavesTheStoreEmpty) {
    fs::remove_all(modelFolder / "encoder.mlmodelc");
    models::writeAll(hubFolder, {}, {});
    const std::string inflectRepo = "VoxtaneInference/inflect-v2-coreml";
    std::string heldFile;
    for (const auto &entry : fs::recursive_directory_iterator(hubFolder / "encoder.mlmodelc"))
        if (entry.is_regular_file()) {
            heldFile = fs::relative(entry.path(), hub.root() / inflectRepo).generic_string();
            break;
        }
    const auto heldPath = test_support::LocalHub::resolvePath(inflectRepo, "main", heldFile);
    hub.script(heldPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    const std::string notInitialized = InflectError::notInitialized().what();
    const auto outcome = [&] { return test_support::callOutcome([&] { store.loadIfNeeded({}); }, "loaded"); };

    auto first = std::async(std::launch::async, outcome);
    ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
    auto asked = std::async(std::launch::async, [&] {
        expectError([&] { store.encoder(); }, InflectError::Case::notInitialized, notInitialized);
        expectError([&] { store.synthesizer(10); }, InflectError::Case::notInitialized, notInitialized);
        store.unload();
    });
    const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    auto second = std::async(std::launch::async, outcome);
    EXPECT_TRUE(test_support::waitUntil([&] { return InflectModelStoreInternals::loadWaiters(store) == 2; }))
        << "the second load never joined the one in flight";
    hub.releaseHeld();
    EXPECT_TRUE(answered) << "a call waited for the transfer";
    // The unload came while the load ran: the load fails and installs nothing.
    EXPECT_EQ(first.get(), InflectError::cleanedUpWhileLoading().what());
    EXPECT_EQ(second.get(), InflectError::cleanedUpWhileLoading().what());
    EXPECT_TRUE(log.startingWith("Inflect nano encoder loaded").empty());
    expectError([&] { store.encoder(); }, InflectError::Case::notInitialized, notInitialized);
    expectError([&] { store.synthesizer(10); }, InflectError::Case::notInitialized, notInitialized);

    store.loadIfNeeded({});
    EXPECT_EQ(store.encoder()->url().filename(), "encoder.mlmodelc");
}

TEST_F(InflectModelStoreTest, ABucketLoadHoldsNoOtherCallAndAnUnloadLeavesTheStoreWithoutIt) {
    InflectModelStore store(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    const auto encoder = store.encoder();
    test_support::ModelLoadGate gate("synthesizer_f512.mlmodelc");

    auto held = std::async(std::launch::async, [&] { return store.synthesizer(500); });
    ASSERT_TRUE(gate.waitForHeld());
    // While bucket 512 loads, the store answers, loads another bucket and unloads.
    auto others = std::async(std::launch::async, [&] {
        EXPECT_EQ(store.encoder(), encoder);
        EXPECT_EQ(store.synthesizer(300).second, 384);
        store.unload();
    });
    const bool answered = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate.release();
    EXPECT_TRUE(answered) << "a call waited for the bucket load";
    others.get();
    const auto [first, bucket] = held.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bucket, 512);

    // The unload came while the load ran: its caller got the model, the store kept nothing.
    expectError([&] { store.encoder(); }, InflectError::Case::notInitialized,
                "Inflect backend is not initialized; call initialize() first.");
    log.clear();
    EXPECT_NE(store.synthesizer(500).first, first);
    EXPECT_TRUE(log.has("Inflect nano synthesizer bucket f512 loaded"));
}

} // namespace
} // namespace DuzezorEduzu
