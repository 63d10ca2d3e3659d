#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerSession.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThrownText.h"

#include <gtest/gtest.h>

#include <functional>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using namespace PocketTtsSynthesizer;

PocketTtsVoiceData constructionPrompt(int frames) {
    PocketTtsVoiceData voice;
    voice.promptLength = frames;
    voice.audioPrompt.assign(static_cast<std::size_t>(frames) * 1024, 0.5f);
    return voice;
}

class PocketTtsSessionConstructionTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketconstruct"};
    // Packs missing optional files ask the hub for them: a local one that has none.
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";

    static test_support::PocketTtsStreamRun speak(const std::shared_ptr<PocketTtsSession> &session,
                                                  const std::string &text) {
        auto stream = session->frames();
        session->enqueue(text);
        session->finish();
        return test_support::drainPocketTtsFrames(stream);
    }
};

TEST_F(PocketTtsSessionConstructionTest, TheVoiceSetsThePositionAndTheChunkLimit) {
    auto store = test_support::loadPocketTtsGenerationStore(root);
    test_support::LogCapture log("PocketTtsSynthesizer");
    const auto voiced =
        makeSession(store, test_support::pocketTtsPositionVoice(125), 0.0f, 1, PocketTtsLanguage::english);
    EXPECT_TRUE(log.has("Session voice prefill at position 125"));
    EXPECT_EQ(voiced->voiceCachePosition(), 125);
    EXPECT_EQ(voiced->maxTokensPerChunk(), 386);

    log.clear();
    const auto bare = makeSession(store, PocketTtsVoiceData{}, 0.0f, 1, PocketTtsLanguage::english);
    EXPECT_TRUE(log.has("Session voice prefill at position 0"));
    EXPECT_EQ(bare->maxTokensPerChunk(), 511);

    // The session speaks right after the voice.
    const auto run = speak(voiced, "Hi.");
    EXPECT_EQ(run.error, "");
    ASSERT_FALSE(run.frames.empty());
    EXPECT_EQ(run.frames[0].samples[0],
              static_cast<float>(test_support::pocketTtsConditionedPosition(*store, "Hi.", 125)));
}

TEST_F(PocketTtsSessionConstructionTest, AVoiceWithNoRoomLeftForAChunkIsRefusedAtConstruction) {
    auto store = test_support::loadPocketTtsGenerationStore(root);
    for (const int position : {510, 511}) {
        const auto voice = test_support::pocketTtsPositionVoice(position);
        EXPECT_EQ(
            test_support::thrownText([&] { makeSession(store, voice, 0.0f, 1, PocketTtsLanguage::english); }),
            "Processing failed: PocketTTS voice conditioning uses " + std::to_string(position) +
                " of 512 cache positions, leaving too little room for generation");
    }
    EXPECT_EQ(
        makeSession(store, test_support::pocketTtsPositionVoice(509), 0.0f, 1, PocketTtsLanguage::english)
            ->voiceCachePosition(),
        509);
}

TEST_F(PocketTtsSessionConstructionTest, MissingPartsAreReportedInTheOrderTheyAreRead) {
    EXPECT_EQ(test_support::thrownText([] {
                  makeSession(nullptr, PocketTtsVoiceData{}, 0.7f, std::nullopt, PocketTtsLanguage::english);
              }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    // Nothing loaded: the constants come first, before the cond_step model.
    auto unloaded =
        std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                              PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    EXPECT_EQ(test_support::thrownText([&] {
                  makeSession(unloaded, PocketTtsVoiceData{}, 0.7f, std::nullopt, PocketTtsLanguage::english);
              }),
              "Model PocketTTS constants not loaded not found");
    auto unloadedState =
        std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                              PocketTtsModelPlacement::aneState, PocketTtsComputeUnits{});
    EXPECT_EQ(test_support::thrownText([&] {
                  makeSession(unloadedState, PocketTtsVoiceData{}, 0.7f, std::nullopt,
                              PocketTtsLanguage::english);
              }),
              "Model PocketTTS constants not loaded not found");
}

TEST_F(PocketTtsSessionConstructionTest, TheStatefulPlacementNeedsNoKeyValueModels) {
    auto store = test_support::loadPocketTtsStateStore(root);
    EXPECT_THROW(store->condStep(), PocketTTSError);
    const auto session =
        makeSession(store, test_support::pocketTtsPositionVoice(10), 0.0f, 1, PocketTtsLanguage::english);
    EXPECT_EQ(session->maxTokensPerChunk(), 501);
    const auto run = speak(session, "Hi.");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.frames.size(), 37u);
}

TEST_F(PocketTtsSessionConstructionTest, WithoutPrefillKeysTheAudioPromptIsConditionedTokenByToken) {
    auto store = test_support::loadPocketTtsGenerationStore(root);
    auto models = readKVSessionModels(*store);
    ASSERT_TRUE(models.condPrefillModel);
    models.condModel =
        platform::coreml::MLModel::load(test_support::writePocketTtsCondStep(folder.path(), {}));
    models.condPrefillLayerKeys.reset();
    test_support::PredictionRecorder recorder;
    const auto session = buildKVSession(models, constructionPrompt(3), 0.0f, 1, PocketTtsLanguage::english);
    EXPECT_EQ(recorder.callsOf("cond_step").size(), 4u); // bos_before_voice, then three frames
    EXPECT_TRUE(recorder.callsOf("cond_prefill").empty());
    EXPECT_EQ(session->voiceCachePosition(), 4);

    // With its keys the prompt goes through the batched model in one call.
    recorder.clear();
    buildKVSession(readKVSessionModels(*store), constructionPrompt(3), 0.0f, 1, PocketTtsLanguage::english);
    EXPECT_EQ(recorder.callsOf("cond_prefill").size(), 1u);
}

TEST_F(PocketTtsSessionConstructionTest, APromptVoiceWithoutBosBeforeVoiceFailsBeforeAnyText) {
    const auto pack = root / "Models" / "pocket-tts" / "v2.1" / "english";
    auto store = test_support::loadPocketTtsGenerationStore(root);
    fs::remove(pack / "constants_bin" / "bos_before_voice.bin");
    store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                                  PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    store->loadIfNeeded({});
    test_support::PredictionRecorder recorder;
    EXPECT_EQ(test_support::thrownText(
                  [&] { makeSession(store, constructionPrompt(2), 0.7f, 1, PocketTtsLanguage::english); }),
              "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. "
              "Re-download the language pack to get constants_bin/bos_before_voice.bin (added in the "
              "DuzezorEduzu fix).");
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PocketTtsSessionConstructionTest, AnExplicitSeedReproducesTheNoiseOnBothPlacements) {
    const std::function<std::shared_ptr<PocketTtsModelStore>()> stores[] = {
        [&] { return test_support::loadPocketTtsGenerationStore(root); },
        [&] { return test_support::loadPocketTtsStateStore(root); },
    };
    for (const auto &load : stores) {
        const auto store = load();
        const auto voice = test_support::pocketTtsPositionVoice(10);
        const auto first = [&](std::optional<uint64_t> seed) {
            const auto run = speak(makeSession(store, voice, 0.7f, seed, PocketTtsLanguage::english), "Hi.");
            EXPECT_EQ(run.error, "");
            return run.frames.at(0).samples;
        };
        EXPECT_EQ(first(42), first(42));
        EXPECT_NE(first(42), first(43));
        EXPECT_NE(first(std::nullopt), first(std::nullopt));
    }
}

} // namespace
} // namespace DuzezorEduzu
