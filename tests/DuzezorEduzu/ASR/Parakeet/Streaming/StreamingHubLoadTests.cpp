#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::StreamingAsrManager;

// A fresh recogniser, its family's hub load into a models root, and a call of its own beside the streaming
// interface (none when it has none).
struct HubLoadable {
    std::unique_ptr<StreamingAsrManager> manager;
    std::function<void(const fs::path &root)> hubLoad;
    std::function<void()> ownCall;
};

template <class Manager, class... Args> HubLoadable hubLoadable(Args &&...args) {
    auto manager = std::make_unique<Manager>(std::forward<Args>(args)...);
    Manager *raw = manager.get();
    return {
        std::move(manager), [raw](const fs::path &root) { raw->loadModels(root, std::nullopt, {}, {}); }, {}};
}

// One family that downloads its folder from the hub: a fresh recogniser, where its files sit on the hub,
// the file whose transfer stalls, and some audio through it with the text that gives ("w4").
struct HubLoadSubject {
    std::string name;
    std::function<HubLoadable()> make;
    std::function<void(const fs::path &hubRoot)> publish;
    std::string repo;
    std::string stalledFile;
    std::function<std::string(StreamingAsrManager &)> decode;
};

std::string hubLoadOneChunk(StreamingAsrManager &manager, std::size_t samples) {
    manager.appendAudio(streamingkit::mono16kBuffer(std::vector<float>(samples, 0.0f)));
    manager.processBufferedAudio();
    return manager.getPartialTranscript();
}

// Two seconds with code 4 at frame 2, finished.
std::string hubLoadUnifiedStream(StreamingAsrManager &manager) {
    manager.appendAudio(streamingkit::mono16kBuffer(unifiedkit::burstSamples(32000, {{2, 2}})));
    return manager.finish();
}

std::vector<HubLoadSubject> hubLoadSubjects() {
    const std::string eouRepo = "VoxtaneInference/parakeet-realtime-eou-120m-coreml";
    const std::string nemotronRepo = "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml";
    const std::string unifiedRepo = "VoxtaneInference/parakeet-unified-en-0.6b-coreml";
    const auto publishUnified = [unifiedRepo](const fs::path &hubRoot) {
        const fs::path published = hubRoot / unifiedRepo;
        unifiedkit::writeFolder(published, {{"parakeet_unified_encoder_streaming_70_13_13_int8", 122880},
                                            {"parakeet_unified_encoder_int8", 240000}});
        std::ofstream(published / "metadata.json") << "{}";
    };
    const auto unifiedConfig = DuzezorEduzu::UnifiedConfig::withContext(70, 13, 13);
    const auto int8 = DuzezorEduzu::UnifiedEncoderPrecision::int8;
    return {
        {"EOU",
         [] {
             return hubLoadable<DuzezorEduzu::StreamingEouAsrManager>(
                 platform::coreml::MLModelConfiguration{}, DuzezorEduzu::StreamingChunkSize::ms160, 1280,
                 false);
         },
         [eouRepo](const fs::path &hubRoot) {
             streamingkit::writeEouModelFolder(hubRoot / eouRepo / "160ms", {.script = {{4}}});
         },
         eouRepo, "160ms/vocab.json",
         [](StreamingAsrManager &manager) { return hubLoadOneChunk(manager, 2560); }},
        {"English Nemotron",
         [] {
             return hubLoadable<DuzezorEduzu::StreamingNemotronAsrManager>(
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
         nemotronRepo, "nemotron_coreml_1120ms/tokenizer.json",
         [](StreamingAsrManager &manager) { return hubLoadOneChunk(manager, 17920); }},
        {"unified offline",
         [unifiedConfig, int8] {
             auto loadable = hubLoadable<DuzezorEduzu::UnifiedAsrManager>(std::nullopt, unifiedConfig, int8);
             auto *offline = static_cast<DuzezorEduzu::UnifiedAsrManager *>(loadable.manager.get());
             loadable.ownCall = [offline] {
                 const std::vector<float> second(16000, 0.0f);
                 offline->transcribe(second);
             };
             return loadable;
         },
         publishUnified, unifiedRepo, "vocab.json", hubLoadUnifiedStream},
        {"unified streaming",
         [unifiedConfig, int8] {
             return hubLoadable<DuzezorEduzu::StreamingUnifiedAsrManager>(std::nullopt, unifiedConfig, int8);
         },
         publishUnified, unifiedRepo, "vocab.json", hubLoadUnifiedStream},
    };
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
        HubLoadable loadable = subject.make();
        StreamingAsrManager &manager = *loadable.manager;
        const fs::path models = folder.path() / "models";
        const auto load = [&] { loadable.hubLoad(models); };

        auto loading =
            std::async(std::launch::async, [&] { return test_support::callOutcome(load, "loaded"); });
        ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
        auto others = std::async(std::launch::async, [&] {
            test_support::callOutcome(
                [&] { manager.appendAudio(streamingkit::mono16kBuffer(std::vector<float>(1600, 0.0f))); });
            test_support::callOutcome([&] { manager.processBufferedAudio(); });
            test_support::callOutcome([&] { manager.finish(); });
            if (loadable.ownCall)
                test_support::callOutcome(loadable.ownCall);
            manager.reset();
            manager.cleanup();
        });
        const bool answered = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "waited for the transfer";
        hub.releaseHeld();
        others.get();
        EXPECT_EQ(loading.get(), std::string(ASRError::cleanedUpWhileLoading().what()));
        const std::string unloaded = test_support::callOutcome([&] { subject.decode(manager); });
        EXPECT_NE(unloaded.find("has no models loaded"), std::string::npos) << unloaded;

        manager.reset();
        load();
        EXPECT_EQ(subject.decode(manager), "w4");
    }
}

} // namespace
