#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::NemotronChunkSize;
using DuzezorEduzu::StreamingNemotronAsrManager;

const std::string nemotronHubRepo = "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml";

std::string nemotronHubText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class StreamingNemotronHubTest : public testing::Test {
protected:
    test_support::TempFolder folder{"nemotron-hub"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path() / "data").string()};
    fs::path local = folder.path() / "data" / "DuzezorEduzu" / "Models" / "nemotron-streaming" / "1120ms";

    ~StreamingNemotronHubTest() override { hub.releaseHeld(); }

    // The catalogue's whole folder: the recogniser's files, the fused model and a preprocessor it never
    // loads.
    void publish(int fusedTokenOffset) {
        const fs::path published = hub.root() / nemotronHubRepo / "nemotron_coreml_1120ms";
        nemotronkit::writeNemotronModelFolder(
            published, {.script = {{4}}, .fused = true, .fusedTokenOffset = fusedTokenOffset});
        testsupport::ModelFolderBuilder preprocessor("ios17");
        preprocessor.input("audio", "fp32", {1, 16});
        preprocessor.op("identity", {{"x", "audio"}}, {"features", "fp32", {1, 16}});
        preprocessor.output("features");
        preprocessor.write(published, "preprocessor");
    }

    static std::string decodeOneChunk(StreamingNemotronAsrManager &manager) {
        manager.process(streamingkit::mono16kBuffer(std::vector<float>(17920, 0.0f)));
        return manager.getPartialTranscript();
    }
};

TEST_F(StreamingNemotronHubTest, TheChunkSizesFolderLandsUnderTheModelsRootWithItsEncoderSubfolder) {
    publish(2);
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
    manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    for (const char *name :
         {"encoder/encoder_int8.mlmodelc/model.mil", "encoder/encoder_int8.mlmodelc/coremldata.bin",
          "decoder.mlmodelc/model.mil", "joint.mlmodelc/model.mil", "tokenizer.json", "metadata.json",
          "decoder_joint.mlmodelc/model.mil"})
        EXPECT_TRUE(fs::exists(local / name)) << name;
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (1120ms)");
    EXPECT_EQ(decodeOneChunk(manager), "w6"); // the fused model, found beside the required files
    const auto requests = hub.requests().size();

    // Everything is local now: no request, the same result.
    StreamingNemotronAsrManager second(std::nullopt, NemotronChunkSize::ms1120);
    second.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(decodeOneChunk(second), "w6");
}

TEST_F(StreamingNemotronHubTest, AMissingOrDamagedEncoderInItsSubfolderIsFetchedAgain) {
    publish(0);
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
    manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    const fs::path program = local / "encoder" / "encoder_int8.mlmodelc" / "model.mil";
    const std::string published = nemotronHubText(hub.root() / nemotronHubRepo / "nemotron_coreml_1120ms" /
                                                  "encoder" / "encoder_int8.mlmodelc" / "model.mil");

    std::ofstream(program, std::ios::trunc) << "not a program";
    StreamingNemotronAsrManager repaired(std::nullopt, NemotronChunkSize::ms1120);
    repaired.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    EXPECT_EQ(nemotronHubText(program), published);
    EXPECT_EQ(decodeOneChunk(repaired), "w4");

    fs::remove_all(local / "encoder");
    StreamingNemotronAsrManager refilled(std::nullopt, NemotronChunkSize::ms1120);
    refilled.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
    EXPECT_EQ(nemotronHubText(program), published);
    EXPECT_EQ(decodeOneChunk(refilled), "w4");
}

// The English recogniser reads its tokenizer.json through the same check: one without a token is a
// damaged copy, fetched again.
TEST_F(StreamingNemotronHubTest, ACachedTokenizerWithoutATokenIsFetchedAgain) {
    publish(0);
    const fs::path published = hub.root() / nemotronHubRepo / "nemotron_coreml_1120ms" / "tokenizer.json";
    for (const char *damaged : {"{}", "{\"error\":\"Entry not found\"}"}) {
        {
            StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
            manager.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
        }
        std::ofstream(local / "tokenizer.json", std::ios::trunc) << damaged;
        StreamingNemotronAsrManager repaired(std::nullopt, NemotronChunkSize::ms1120);
        repaired.loadModels(DuzezorEduzu::ModelHub::CallOptions{});
        EXPECT_EQ(nemotronHubText(local / "tokenizer.json"), nemotronHubText(published)) << damaged;
        EXPECT_EQ(decodeOneChunk(repaired), "w4") << damaged;
    }
}

} // namespace
