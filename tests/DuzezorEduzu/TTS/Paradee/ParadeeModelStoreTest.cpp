#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeVariant.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

namespace DuzezorEduzu {

// The tests' window into the store's load in flight: how many callers wait on it.
struct ParadeeModelStoreInternals {
    static int loadWaiters(ParadeeModelStore &store) {
        std::lock_guard lock(store.mutex_);
        return store.loading_.waiting();
    }
};

namespace {

namespace fs = std::filesystem;
namespace models = test_support::paradee;
using platform::coreml::MLComputeUnits;

class ParadeeModelStoreTest : public testing::Test {
protected:
    test_support::TempFolder folder{"paradeestore"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path modelFolder = root / "paradee-8m-coreml" / "int8";
    test_support::LogCapture log{"ParadeeModelStore"};

    fs::path hubFolder() const {
        const fs::path at = hub.root() / "VoxtaneInference/paradee-8m-coreml/int8";
        fs::create_directories(at.parent_path());
        return at;
    }

    ParadeeModelStoreTest() {
        models::writeTextModel(modelFolder);
        models::writeAcousticModel(modelFolder);
        models::writeVocabulary(modelFolder, {{"a", 1}, {"b", 2}});
    }

    static void expectError(const std::function<void()> &call, ParadeeError::Case expectedCase,
                            const std::string &messagePrefix) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << messagePrefix;
        } catch (const ParadeeError &error) {
            EXPECT_EQ(error.errorCase(), expectedCase) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(messagePrefix, 0), 0u) << error.what();
        }
    }
};

TEST_F(ParadeeModelStoreTest, ComputeUnitsWithTheGPUAreRefusedBeforeAnyFileIsTouched) {
    fs::remove_all(root); // nothing on disk: a download would be tried if the check came later
    struct Row {
        MLComputeUnits units;
        const char *name;
    };
    for (const Row row : {Row{MLComputeUnits::cpuAndGPU, "cpuAndGPU"}, Row{MLComputeUnits::all, "all"},
                          Row{static_cast<MLComputeUnits>(7), "unknown"}}) {
        ParadeeModelStore store(ParadeeVariant::int8, root, row.units);
        expectError([&] { store.loadIfNeeded({}); }, ParadeeError::Case::unsupportedComputeUnits,
                    std::string("Paradee does not support compute units ") + row.name +
                        ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(ParadeeModelStoreTest, APresentFolderLoadsWithOneLine) {
    for (const auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndNeuralEngine}) {
        log.clear();
        ParadeeModelStore store(ParadeeVariant::int8, root, units);
        store.loadIfNeeded({});
        const std::string name = units == MLComputeUnits::cpuOnly ? "cpuOnly" : "cpuAndNeuralEngine";
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Paradee int8 loaded from " + modelFolder.string() +
                                                        " (" + name + ")"});
        EXPECT_EQ(store.vocabulary()->map().at("b"), 2);
        EXPECT_EQ(store.models().first->url().filename(), "ParadeeText.mlmodelc");
        EXPECT_EQ(store.models().second->url().filename(), "ParadeeAcoustic.mlmodelc");
        store.unload();
        expectError([&] { store.models(); }, ParadeeError::Case::notInitialized,
                    "Paradee backend is not initialized; call initialize() first.");
        expectError([&] { store.vocabulary(); }, ParadeeError::Case::notInitialized,
                    "Paradee backend is not initialized; call initialize() first.");
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ParadeeModelStoreTest, AMalformedVocabularyIsReportedAsAMissingFile) {
    std::ofstream(modelFolder / "vocab.json") << "[1, 2]";
    ParadeeModelStore store(ParadeeVariant::int8, root, MLComputeUnits::cpuOnly);
    // The hub holds the same malformed vocabulary: the refetch refuses it, and the copy's own failure
    // stays the first reason.
    fs::copy(modelFolder, hubFolder(), fs::copy_options::recursive);
    expectError(
        [&] {
            try {
                store.loadIfNeeded({});
            } catch (const CachedCopyError &error) {
                std::rethrow_exception(error.first());
            }
        },
        ParadeeError::Case::modelFileNotFound, "Paradee model file not found: vocab.json: ");
    EXPECT_EQ(std::ifstream(modelFolder / "vocab.json").get(), '[') << "the copy stays when no other came";
    // Nothing of a load that failed counts as loaded.
    expectError([&] { store.models(); }, ParadeeError::Case::notInitialized,
                "Paradee backend is not initialized; call initialize() first.");
    std::ofstream(modelFolder / "vocab.json", std::ios::trunc) << R"({"a": 1})";
    store.loadIfNeeded({});
    EXPECT_EQ(store.vocabulary()->map().size(), 1u);
}

TEST_F(ParadeeModelStoreTest, ATransferHoldsNoOtherCallAndOverlappingLoadsShareIt) {
    fs::remove(modelFolder / "vocab.json");
    const std::string hubRepo = "VoxtaneInference/paradee-8m-coreml";
    hub.addFile(hubRepo, "int8/vocab.json", R"({"a": 1})");
    const auto vocabPath = test_support::LocalHub::resolvePath(hubRepo, "main", "int8/vocab.json");
    hub.script(vocabPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
    ParadeeModelStore store(ParadeeVariant::int8, root, MLComputeUnits::cpuOnly);

    const auto outcome = [&] { return test_support::callOutcome([&] { store.loadIfNeeded({}); }, "loaded"); };
    auto first = std::async(std::launch::async, outcome);
    ASSERT_TRUE(hub.waitForRequests(vocabPath, 1));
    auto asked = std::async(std::launch::async, [&] {
        expectError([&] { store.models(); }, ParadeeError::Case::notInitialized,
                    "Paradee backend is not initialized; call initialize() first.");
    });
    const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    auto second = std::async(std::launch::async, outcome);
    EXPECT_TRUE(test_support::waitUntil([&] { return ParadeeModelStoreInternals::loadWaiters(store) == 2; }))
        << "the second load never joined the one in flight";
    hub.releaseHeld();
    EXPECT_TRUE(answered) << "a call waited for the transfer";
    const std::string result = first.get();
    EXPECT_EQ(second.get(), result);
    if (result == "loaded") {
        EXPECT_EQ(store.vocabulary()->map().size(), 1u);
    }
    EXPECT_LE(log.startingWith("Downloading Paradee").size(), 2u);
}

TEST_F(ParadeeModelStoreTest, AnUnloadDuringALoadLeavesTheStoreEmpty) {
    fs::remove(modelFolder / "vocab.json");
    hub.addFile("VoxtaneInference/paradee-8m-coreml", "int8/vocab.json", R"({"a": 1})");
    ParadeeModelStore store(ParadeeVariant::int8, root, MLComputeUnits::cpuOnly);
    bool unloaded = false;
    std::future<void> unload; // outlives the load, which a waiting unload may need to finish first
    // From another thread, as a cleanup() would come, while the load is fetching.
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (!record.message.starts_with("Downloading Paradee"))
            return;
        unload = std::async(std::launch::async, [&] { store.unload(); });
        unloaded = unload.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    expectError([&] { store.loadIfNeeded({}); }, ParadeeError::Case::notInitialized,
                "Paradee was cleaned up while initialize() was loading; nothing it loaded was kept. Call "
                "initialize() again to use it.");
    platform::sys::SystemLog::setSinkForTesting({});
    EXPECT_TRUE(unloaded) << "the unload waited for the load";
    expectError([&] { store.models(); }, ParadeeError::Case::notInitialized,
                "Paradee backend is not initialized; call initialize() first.");
    store.loadIfNeeded({});
    EXPECT_NO_THROW(store.models());
}

TEST_F(ParadeeModelStoreTest, AMissingFileFetchesTheRepository) {
    fs::remove(modelFolder / "vocab.json");
    hub.addFile("VoxtaneInference/paradee-8m-coreml", "int8/vocab.json", R"({"a": 1})");
    ParadeeModelStore store(ParadeeVariant::int8, root, MLComputeUnits::cpuOnly);
    store.loadIfNeeded({});
    EXPECT_TRUE(log.has("Downloading Paradee int8 CoreML models from HuggingFace\u2026"));
    EXPECT_EQ(store.vocabulary()->map().size(), 1u);

    EXPECT_EQ(paradeeVariantFromRawValue("FP32"), std::nullopt);
    EXPECT_EQ(repo(ParadeeVariant::fp32), Repo::paradeeFp32);
}

} // namespace
} // namespace DuzezorEduzu
