#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::StreamingChunkSize;
using DuzezorEduzu::StreamingEouAsrManager;

const std::string eouHubRepo = "VoxtaneInference/parakeet-realtime-eou-120m-coreml";

std::string eouHubFileText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct EouOfflineScope {
    EouOfflineScope() { DuzezorEduzu::HFClient::setOfflineMode(true); }
    ~EouOfflineScope() { DuzezorEduzu::HFClient::setOfflineMode(false); }
};

class StreamingEouHubTest : public testing::Test {
protected:
    test_support::TempFolder folder{"eou-hub"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path() / "data").string()};
    test_support::ScopedEnv fusedSwitch{"VOXTANE_EOU_FUSED", nullptr};
    // The default base folder followed by the repository entry's own folder name: doubled on purpose.
    fs::path local = folder.path() / "data" / "DuzezorEduzu" / "Models" / "parakeet-eou-streaming" /
                     "parakeet-eou-streaming" / "160ms";

    ~StreamingEouHubTest() override { hub.releaseHeld(); }

    void publish() {
        streamingkit::writeEouModelFolder(hub.root() / eouHubRepo / "160ms", {.script = {{4}}});
    }

    static std::string decodeOneChunk(StreamingEouAsrManager &manager) {
        manager.appendAudio(streamingkit::mono16kBuffer(std::vector<float>(2560, 0.0f)));
        manager.processBufferedAudio();
        return manager.getPartialTranscript();
    }
};

TEST_F(StreamingEouHubTest, LoadModelsDownloadsIntoTheDoubledFolderOnceAndLoads) {
    publish();
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    for (const char *name :
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"})
        EXPECT_TRUE(fs::exists(local / name)) << name;
    EXPECT_EQ(decodeOneChunk(manager), "w4");
    const auto requests = hub.requests().size();
    EXPECT_GT(requests, 0u);

    StreamingEouAsrManager second({}, StreamingChunkSize::ms160, 1280, false);
    second.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(decodeOneChunk(second), "w4");
}

TEST_F(StreamingEouHubTest, ADamagedModelFolderIsFetchedAgainAndLoadedOnceMore) {
    publish();
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    const auto program = local / "streaming_encoder.mlmodelc" / "model.mil";
    std::ofstream(program, std::ios::trunc) << "not a program";

    StreamingEouAsrManager repaired({}, StreamingChunkSize::ms160, 1280, false);
    repaired.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    EXPECT_EQ(eouHubFileText(program),
              eouHubFileText(hub.root() / eouHubRepo / "160ms" / "streaming_encoder.mlmodelc" / "model.mil"));
    EXPECT_EQ(decodeOneChunk(repaired), "w4");
}

// A vocabulary without a token loaded as a success and spelt every decoded token as "", and the copy
// was kept for good. Now it fails the load like a damaged copy: set aside, fetched again, loaded.
TEST_F(StreamingEouHubTest, ACachedVocabularyWithoutATokenIsFetchedAgain) {
    publish();
    const fs::path published = hub.root() / eouHubRepo / "160ms" / "vocab.json";
    for (const char *damaged : {"{}", "{\"error\":\"Entry not found\"}", "{\"x\": \"w4\"}"}) {
        {
            StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
            manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
        }
        std::ofstream(local / "vocab.json", std::ios::trunc) << damaged;
        StreamingEouAsrManager repaired({}, StreamingChunkSize::ms160, 1280, false);
        repaired.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
        EXPECT_EQ(eouHubFileText(local / "vocab.json"), eouHubFileText(published)) << damaged;
        EXPECT_EQ(decodeOneChunk(repaired), "w4") << damaged;

        // The same file in a folder of the caller's is refused, naming it.
        const fs::path own = folder.path() / "own";
        fs::remove_all(own);
        fs::copy(local, own, fs::copy_options::recursive);
        std::ofstream(own / "vocab.json", std::ios::trunc) << damaged;
        StreamingEouAsrManager direct({}, StreamingChunkSize::ms160, 1280, false);
        try {
            direct.loadModels(own);
            ADD_FAILURE() << damaged << " loaded";
        } catch (const DuzezorEduzu::TokenizerError &error) {
            EXPECT_NE(std::string(error.what()).find((own / "vocab.json").string()), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(StreamingEouHubTest, OfflineModeMakesNoRequest) {
    publish();
    {
        EouOfflineScope offline;
        StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
        EXPECT_ANY_THROW(manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{}));
    }
    EXPECT_TRUE(hub.requests().empty());

    StreamingEouAsrManager online({}, StreamingChunkSize::ms160, 1280, false);
    online.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    const auto requests = hub.requests().size();
    EouOfflineScope offline;
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{}); // everything is local
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(decodeOneChunk(manager), "w4");
}

} // namespace
