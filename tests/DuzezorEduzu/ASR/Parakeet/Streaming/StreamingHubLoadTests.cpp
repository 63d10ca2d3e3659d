#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::ChunkedStreamingAsrManager;

// One family that downloads its folder from the hub: a fresh recogniser, where its files sit on the hub,
// the file whose transfer stalls, and one chunk of audio.
struct HubLoadSubject {
    std::string name;
    std::function<std::unique_ptr<ChunkedStreamingAsrManager>()> make;
    std::function<void(const fs::path &hubRoot)> publish;
    std::string repo;
    std::string stalledFile;
    std::size_t chunkSamples;
};

std::vector<HubLoadSubject> hubLoadSubjects() {
    const std::string eouRepo = "VoxtaneInference/parakeet-realtime-eou-120m-coreml";
    const std::string nemotronRepo = "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml";
    return {
        {"EOU",
         [] {
             return std::make_unique<DuzezorEduzu::StreamingEouAsrManager>(
                 platform::coreml::MLModelConfiguration{}, DuzezorEduzu::StreamingChunkSize::ms160, 1280,
                 false);
         },
         [eouRepo](const fs::path &hubRoot) {
             streamingkit::writeEouModelFolder(hubRoot / eouRepo / "160ms", {.script = {{4}}});
         },
         eouRepo, "160ms/vocab.json", 2560},
        {"English Nemotron",
         [] {
             return std::make_unique<DuzezorEduzu::StreamingNemotronAsrManager>(
                 std::nullopt, DuzezorEduzu::NemotronChunkSize::ms1120);
         },
         [nemotronRepo](const fs::path &hubRoot) {
             // The catalogue's whole folder: the fused model and a preprocessor the recogniser never loads.
             const fs::path published = hubRoot / nemotronRepo / "nemotron_coreml_1120ms";
             nemotronkit::writeNemotronModelFolder(published, {.script = {{4}}, .fused = true});
             testsupport::ModelFolderBuilder preprocessor("ios17");
             preprocessor.input("audio", "fp32", {1, 16});
             preprocessor.op("identity", {{"x", "audio"}}, {"features", "fp32", {1, 16}});
             preprocessor.output("features");
             preprocessor.write(published, "preprocessor");
         },
         nemotronRepo, "nemotron_coreml_1120ms/tokenizer.json", 17920},
    };
}

std::string hubLoadOneChunk(ChunkedStreamingAsrManager &manager, std::size_t samples) {
    manager.appendAudio(streamingkit::mono16kBuffer(std::vector<float>(samples, 0.0f)));
    manager.processBufferedAudio();
    return manager.getPartialTranscript();
}

// A hub transfer that stalls: the recogniser's other calls answer meanwhile instead of waiting for the
// transfer (up to its time-out), and a cleanup() among them wins: the load ends not initialised, loads
// nothing, and the next load works.
TEST(StreamingHubLoadTest, CallsAnswerDuringAStalledTransferAndACleanupMeanwhileWins) {
    for (const auto &subject : hubLoadSubjects()) {
        SCOPED_TRACE(subject.name);
        test_support::TempFolder folder("streaming-hub-load");
        test_support::LocalHub hub(folder.path() / "hub");
        test_support::ScopedEnv registryURL("REGISTRY_URL", hub.baseURL());
        test_support::ScopedEnv fusedSwitch("VOXTANE_EOU_FUSED", nullptr);
        subject.publish(hub.root());
        const std::string heldPath =
            test_support::LocalHub::resolvePath(subject.repo, "main", subject.stalledFile);
        hub.script(heldPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
        auto manager = subject.make();
        const fs::path models = folder.path() / "models";
        const auto load = [&] { manager->loadModels(models, std::nullopt); };

        auto loading =
            std::async(std::launch::async, [&] { return test_support::callOutcome(load, "loaded"); });
        ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
        auto others = std::async(std::launch::async, [&] {
            test_support::callOutcome([&] { manager->processBufferedAudio(); });
            manager->reset();
            manager->cleanup();
        });
        const bool answered = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "waited for the transfer";
        hub.releaseHeld();
        others.get();
        EXPECT_EQ(loading.get(), std::string(ASRError::notInitialized().what()));
        EXPECT_EQ(test_support::callOutcome([&] { hubLoadOneChunk(*manager, subject.chunkSamples); }),
                  std::string(ASRError::notInitialized().what()));

        manager->reset();
        load();
        EXPECT_EQ(hubLoadOneChunk(*manager, subject.chunkSamples), "w4");
    }
}

} // namespace
