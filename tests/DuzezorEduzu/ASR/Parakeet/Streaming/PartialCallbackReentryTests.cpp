#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using DuzezorEduzu::StreamingAsrManager;

// A loaded recogniser of one family and audio it decodes into several chunks with text.
struct ReentrySubject {
    std::string name;
    std::function<std::unique_ptr<StreamingAsrManager>()> make;
    std::vector<float> audio;
};

std::vector<ReentrySubject> reentrySubjects(const std::filesystem::path &root) {
    const auto eouModels = streamingkit::writeEouModelFolder(root / "eou", {.script = {{4}, {6}, {8}, {10}}});
    const auto nemotronModels =
        nemotronkit::writeNemotronModelFolder(root / "nemotron", {.script = {{4}, {6}, {8}}});
    const auto unifiedModels = unifiedkit::writeFolder(
        root / "unified", {{"parakeet_unified_encoder_streaming_70_7_7_int8", 107520}},
        {.joint = {.codeToToken = {{3, 10}, {4, 11}, {5, 12}}}});
    std::vector<unifiedkit::Burst> bursts;
    for (std::int64_t frame = 2; frame < 60; frame += 5)
        bursts.push_back({frame, static_cast<int>(bursts.size() % 3) + 1});
    return {
        {"EOU",
         [eouModels] {
             auto manager = std::make_unique<DuzezorEduzu::StreamingEouAsrManager>(
                 platform::coreml::MLModelConfiguration{}, DuzezorEduzu::StreamingChunkSize::ms160, 1280,
                 false);
             manager->loadModels(eouModels);
             return manager;
         },
         std::vector<float>(2560 + 3 * 1280, 0.0f)},
        {"English Nemotron",
         [nemotronModels] {
             auto manager = std::make_unique<DuzezorEduzu::StreamingNemotronAsrManager>();
             manager->loadModels(nemotronModels);
             return manager;
         },
         std::vector<float>(3 * 17920, 0.0f)},
        {"unified",
         [unifiedModels] {
             auto manager = std::make_unique<DuzezorEduzu::StreamingUnifiedAsrManager>(
                 std::nullopt, DuzezorEduzu::UnifiedConfig::withContext(70, 7, 7),
                 DuzezorEduzu::UnifiedEncoderPrecision::int8);
             manager->loadModels(unifiedModels);
             return manager;
         },
         unifiedkit::burstSamples(60 * 1280, bursts)},
    };
}

// The partial callback reads the recogniser it listens to and starts the stream over from inside a
// processing call. It runs on the calling thread right after its chunk, with no lock of the recogniser
// held: the reads see that chunk's text, the call returns, and nothing of the old stream is decoded
// after the reset.
TEST(PartialCallbackReentryTest, ACallbackMayResetTheRecogniserItListensTo) {
    test_support::TempFolder folder("partial-reentry");
    for (const auto &subject : reentrySubjects(folder.path())) {
        SCOPED_TRACE(subject.name);
        std::vector<std::string> undisturbed;
        {
            auto manager = subject.make();
            StreamingAsrManager *self = manager.get();
            manager->setPartialTranscriptCallback([&](const std::string &text) {
                EXPECT_EQ(self->getPartialTranscript(), text);
                undisturbed.push_back(text);
            });
            manager->appendAudio(streamingkit::mono16kBuffer(subject.audio));
            manager->processBufferedAudio();
        }
        ASSERT_GE(undisturbed.size(), 2u);

        auto manager = subject.make();
        const auto caller = std::this_thread::get_id();
        std::vector<std::string> partials;
        manager->setPartialTranscriptCallback([&](const std::string &text) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            partials.push_back(text);
            manager->reset();
        });
        manager->appendAudio(streamingkit::mono16kBuffer(subject.audio));
        manager->processBufferedAudio();
        EXPECT_EQ(partials, std::vector<std::string>{undisturbed.front()});
        EXPECT_EQ(manager->getPartialTranscript(), "");
        EXPECT_EQ(manager->finish(), "");
    }
}

} // namespace
