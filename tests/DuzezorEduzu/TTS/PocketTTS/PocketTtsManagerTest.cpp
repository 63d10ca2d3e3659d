#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PocketTtsSessionDrain.h"
#include "tests/support/SafetensorsWriter.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThrownText.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <stop_token>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

// A six-layer voice file that only occupies `offset` positions.
void managerVoiceFile(const fs::path &pack, const std::string &name, int64_t offset) {
    test_support::SafetensorsWriter writer;
    std::vector<uint8_t> offsetBytes(sizeof offset);
    std::memcpy(offsetBytes.data(), &offset, sizeof offset);
    for (int i = 0; i < 6; ++i) {
        const std::string layer = "transformer.layers." + std::to_string(i) + ".self_attn/";
        writer.f32(layer + "cache", {2, 1, 1, 16, 64}, std::vector<float>(2048, 0.0f));
        writer.tensor(layer + "offset", "I64", {1}, offsetBytes);
    }
    testsupport::writeBytes(pack / "constants_bin" / (name + ".safetensors"), writer.bytes());
}

class PocketTtsManagerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketmanager"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path pack = root / "Models" / "pocket-tts" / "v2.1" / "english";

    PocketTtsManagerTest() {
        test_support::writePocketTtsGenerationPack(pack, {});
        managerVoiceFile(pack, "ava", 10);
        managerVoiceFile(pack, "bo", 20);
    }

    std::unique_ptr<PocketTtsManager> manager(const std::string &defaultVoice = "ava") const {
        return std::make_unique<PocketTtsManager>(defaultVoice, PocketTtsLanguage::english, root,
                                                  PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                  PocketTtsComputeUnits{});
    }

    // The generation models make every sample of a frame its cache position: the first frame of a
    // one-chunk text sits right after the voice and the text.
    int firstSample(int voiceOffset, const std::string &text) const {
        const auto constants = PocketTtsConstantsLoader::load(pack);
        const auto normalized = PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english);
        return voiceOffset + static_cast<int>(constants.tokenizer.encode(normalized.text).size());
    }
};

TEST_F(PocketTtsManagerTest, SynthesisNeedsAnInitialisedManager) {
    auto tts = manager();
    const PocketTtsVoiceData voice = test_support::pocketTtsPositionVoice(10);
    const auto target = folder.path() / "out.wav";
    const std::function<void()> calls[] = {
        [&] { tts->synthesize("Hi.", std::nullopt, 0.7f, false, 512, {}); },
        [&] { tts->synthesize("Hi.", voice, 0.7f, false, 512, {}); },
        [&] { tts->synthesizeDetailed("Hi.", "ava", 0.7f, false, 512, {}); },
        [&] { tts->synthesizeStreaming("Hi.", std::nullopt, 0.7f, 512, {}); },
        [&] { tts->synthesizeStreaming("Hi.", voice, 0.7f, 512); },
        [&] { tts->makeSession(std::nullopt, 0.7f, std::nullopt, {}); },
        [&] { tts->makeSession(voice, 0.7f, 1); },
        [&] { tts->synthesizeToFile("Hi.", target, std::nullopt, 0.7f, false, 512, {}); },
    };
    for (const auto &call : calls)
        EXPECT_EQ(test_support::thrownText(call), "Model PocketTTS model not initialized not found");
    tts->initialize({});
    tts->cleanup();
    for (const auto &call : calls)
        EXPECT_EQ(test_support::thrownText(call), "Model PocketTTS model not initialized not found");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(PocketTtsManagerTest, AvailabilityFollowsInitialiseAndCleanupAndTheSecondLoadIsFree) {
    auto tts = manager();
    test_support::LogCapture log(""); // the store's lines and the manager's

    EXPECT_FALSE(tts->isAvailable());
    tts->initialize({});
    EXPECT_TRUE(tts->isAvailable());
    tts->cleanup();
    EXPECT_FALSE(tts->isAvailable());
    tts->initialize({});
    EXPECT_TRUE(tts->isAvailable());
    EXPECT_EQ(log.startingWith("Loading PocketTTS CoreML models").size(), 1u);
    EXPECT_EQ(log.startingWith("PocketTtsManager initialized").size(), 2u);
    EXPECT_EQ(tts->language(), PocketTtsLanguage::english);

    // A failing load leaves the state as it was.
    PocketTtsManager broken("ava", PocketTtsLanguage::english, folder.path() / "empty",
                            PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    EXPECT_THROW(broken.initialize({}), std::exception);
    EXPECT_FALSE(broken.isAvailable());
}

TEST_F(PocketTtsManagerTest, ALoadThatFailedHalfwayIsDoneAgainOnTheNextInitialise) {
    // An interrupted copy cut the last constant the load reads, after every model loaded.
    const auto bos = pack / "constants_bin" / "bos_emb.bin";
    const auto whole = test_support::pocketTtsFloatBytes(std::vector<float>(32, 0.25f));
    test_support::writePocketTtsBytes(bos, whole.substr(0, 50));
    auto tts = manager();
    EXPECT_NE(test_support::thrownText([&] { tts->initialize({}); }).find("bos_emb"), std::string::npos);
    EXPECT_FALSE(tts->isAvailable());

    test_support::writePocketTtsBytes(bos, whole);
    tts->initialize({});
    EXPECT_TRUE(tts->isAvailable());
    EXPECT_EQ(tts->synthesizeDetailed("Hi.", std::nullopt, 0.0f, false, 512, {}).samples.at(0),
              firstSample(10, "Hi."));
    EXPECT_NO_THROW(tts->makeSession(std::nullopt, 0.0f, 1, {}));
}

TEST_F(PocketTtsManagerTest, ACleanupDuringInitializeIsNotUndoneByIt) {
    auto tts = manager();
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.starts_with("All PocketTTS models loaded"))
            tts->cleanup();
    });
    EXPECT_EQ(test_support::thrownText([&] { tts->initialize({}); }),
              "Processing failed: PocketTTS was cleaned up while initialize() was loading; nothing it loaded "
              "was kept. Call initialize() again to use it.");
    platform::sys::SystemLog::setSinkForTesting({});
    EXPECT_FALSE(tts->isAvailable());
    EXPECT_EQ(test_support::thrownText([&] { tts->synthesize("Hi.", std::nullopt, 0.0f, false, 512, {}); }),
              "Model PocketTTS model not initialized not found");
    tts->initialize({});
    EXPECT_TRUE(tts->isAvailable());
    EXPECT_FALSE(tts->synthesize("Hi.", std::nullopt, 0.0f, false, 512, {}).empty());
}

TEST_F(PocketTtsManagerTest, ALeftOutVoiceIsTheCurrentDefault) {
    auto tts = manager("ava");
    tts->initialize({});
    const auto first = [&](const std::optional<std::string> &voice) {
        return tts->synthesizeDetailed("Hi.", voice, 0.0f, false, 512, {}).samples.at(0);
    };
    EXPECT_EQ(first(std::nullopt), firstSample(10, "Hi."));
    tts->setDefaultVoice("bo");
    EXPECT_EQ(first(std::nullopt), firstSample(20, "Hi."));
    EXPECT_EQ(first("ava"), firstSample(10, "Hi."));

    // Without a default preset a call that names no voice fails in the voice lookup.
    auto bare = manager(std::string(PocketTtsConstants::defaultVoice));
    bare->initialize({});
    EXPECT_EQ(test_support::thrownText([&] { bare->synthesize("Hi.", std::nullopt, 0.7f, false, 512, {}); }),
              "Processing failed: Invalid voice name: ");
    // An unknown voice fails from the streaming call itself, not from its stream.
    EXPECT_THROW(bare->synthesizeStreaming("Hi.", "nobody", 0.7f, 512, {}), std::exception);
}

TEST_F(PocketTtsManagerTest, DeEssingFiltersTheSamplesAndTheWavHoldsThemAll) {
    auto tts = manager();
    tts->initialize({});
    const auto plain = tts->synthesizeDetailed("Hi.", std::nullopt, 0.0f, false, 512, {});
    const auto filtered = tts->synthesizeDetailed("Hi.", std::nullopt, 0.0f, true, 512, {});
    EXPECT_EQ(plain.frameCount, 37);
    EXPECT_FALSE(plain.eosStep);
    ASSERT_EQ(plain.samples.size(), 37u * 1920u);
    const float start = static_cast<float>(firstSample(10, "Hi."));
    for (std::size_t k = 0; k < plain.samples.size(); k += 1920)
        EXPECT_EQ(plain.samples[k], start + static_cast<float>(k / 1920)); // exactly the frames
    EXPECT_EQ(filtered.samples.size(), plain.samples.size());
    EXPECT_NE(filtered.samples, plain.samples);
    for (const auto *result : {&plain, &filtered})
        EXPECT_EQ(result->audio.size(), 44u + 2u * result->samples.size());
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileReplacesAFileOnlyWhenItSucceeds) {
    auto tts = manager();
    const auto target = folder.path() / "speech.wav";
    testsupport::writeBytes(target, {'o', 'l', 'd'});
    const std::vector<uint8_t> old{'o', 'l', 'd'};

    EXPECT_THROW(tts->synthesizeToFile("Hi.", target, std::nullopt, 0.0f, false, 512, {}), PocketTTSError);
    EXPECT_EQ(testsupport::readBytes(target), old);
    tts->initialize({});
    EXPECT_THROW(tts->synthesizeToFile("Hi.", target, "-!?", 0.0f, false, 512, {}), PocketTTSError);
    EXPECT_EQ(testsupport::readBytes(target), old);

    test_support::LogCapture log("PocketTtsManager");
    tts->synthesizeToFile("Hi.", target, std::nullopt, 0.0f, false, 512, {});
    EXPECT_EQ(testsupport::readBytes(target), tts->synthesize("Hi.", std::nullopt, 0.0f, false, 512, {}));
    EXPECT_TRUE(log.has("Saved synthesized audio to: speech.wav"));
    for (const auto &entry : fs::directory_iterator(folder.path())) {
        if (entry.path() != target) {
            EXPECT_EQ(entry.path().filename().string().find("speech"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(PocketTtsManagerTest, CallsStartedTogetherBothFinish) {
    auto tts = manager();
    tts->initialize({});
    auto a =
        std::async(std::launch::async, [&] { return tts->synthesize("Hi.", "ava", 0.7f, false, 512, {}); });
    auto b =
        std::async(std::launch::async, [&] { return tts->synthesize("Yes.", "bo", 0.7f, false, 512, {}); });
    EXPECT_EQ(a.get().size(), 44u + 2u * 37u * 1920u);
    EXPECT_EQ(b.get().size(), 44u + 2u * 37u * 1920u);
}

TEST_F(PocketTtsManagerTest, ClonedVoicesSpeakAndCloningNeedsNoInitialisation) {
    test_support::writePocketTtsMimiEncoder(root / "Models" / "pocket-tts", "mimi_encoderv2");
    auto tts = manager();
    EXPECT_FALSE(tts->isVoiceCloningAvailable()); // the encoder is on disk, but no pack is loaded
    const auto clone = tts->cloneVoice(std::vector<float>(24000, 0.5f), {});
    EXPECT_EQ(clone.promptLength, 13);
    EXPECT_FALSE(tts->isAvailable());

    const auto audio = folder.path() / "speaker.wav";
    testsupport::writeBytes(audio, testsupport::wavBytes16({std::vector<float>(24000, 0.25f)}, 24000));
    const auto voiceFile = folder.path() / "speaker.voice";
    const auto fromFile = tts->cloneVoiceToFile(audio, voiceFile, {});
    EXPECT_EQ(fromFile.promptLength, 13);

    tts->initialize({});
    EXPECT_TRUE(tts->isVoiceCloningAvailable());
    const auto loaded = tts->loadClonedVoice(voiceFile);
    EXPECT_EQ(loaded.audioPrompt, fromFile.audioPrompt);
    EXPECT_EQ(tts->synthesize("Hi.", loaded, 0.0f, false, 512, {}).size(), 44u + 2u * 37u * 1920u);

    const auto saved = folder.path() / "saved.voice";
    tts->saveClonedVoice(clone, saved);
    const auto reloaded = tts->loadClonedVoice(saved);
    const auto firstFrame = [&] {
        auto session = tts->makeSession(reloaded, 0.7f, 99);
        auto stream = session->frames();
        session->enqueue("Hi.");
        session->finish();
        return stream.next().value().samples;
    };
    EXPECT_EQ(firstFrame(), firstFrame());
}

// Every entry that fetches a voice or the cloning encoder ends on the caller's stop while the hub holds
// that transfer open, as CancellationError, and leaves nothing behind (no file written).
TEST_F(PocketTtsManagerTest, AStoppedCallEndsItsHeldFetchAsCancellation) {
    const std::string repo = "VoxtaneInference/pocket-tts-coreml";
    hub.addFile(repo, "v2.1/english/constants_bin/held.safetensors", std::string(64, '\0'));
    const auto voicePath =
        test_support::LocalHub::resolvePath(repo, "main", "v2.1/english/constants_bin/held.safetensors");
    hub.script(voicePath, {{.silent = true}}, true);
    test_support::writePocketTtsMimiEncoder(hub.root() / repo, "mimi_encoderv2");
    const auto encoderPath =
        test_support::LocalHub::resolvePath(repo, "main", "mimi_encoderv2.mlmodelc/model.mil");
    hub.script(encoderPath, {{.silent = true}}, true);

    const auto target = folder.path() / "speech.wav";
    const auto audio = folder.path() / "speaker.wav";
    testsupport::writeBytes(audio, testsupport::wavBytes16({std::vector<float>(24000, 0.25f)}, 24000));
    const auto voiceFile = folder.path() / "speaker.voice";
    auto tts = manager("held");
    tts->initialize({});

    struct Row {
        const char *entry;
        std::string heldPath;
        std::function<void(std::stop_token)> call;
    };
    const std::vector<Row> rows = {
        {"synthesize", voicePath,
         [&](std::stop_token stop) { tts->synthesize("Hi.", "held", 0.0f, false, 512, stop); }},
        {"synthesizeDetailed", voicePath,
         [&](std::stop_token stop) { tts->synthesizeDetailed("Hi.", std::nullopt, 0.0f, false, 512, stop); }},
        {"synthesizeToFile", voicePath,
         [&](std::stop_token stop) {
             tts->synthesizeToFile("Hi.", target, std::nullopt, 0.0f, false, 512, stop);
         }},
        {"synthesizeStreaming", voicePath,
         [&](std::stop_token stop) { tts->synthesizeStreaming("Hi.", "held", 0.0f, 512, stop); }},
        {"makeSession", voicePath,
         [&](std::stop_token stop) { tts->makeSession(std::nullopt, 0.0f, 1, stop); }},
        {"cloneVoice(samples)", encoderPath,
         [&](std::stop_token stop) { tts->cloneVoice(std::vector<float>(24000, 0.5f), stop); }},
        {"cloneVoice(file)", encoderPath, [&](std::stop_token stop) { tts->cloneVoice(audio, stop); }},
        {"cloneVoiceToFile", encoderPath,
         [&](std::stop_token stop) { tts->cloneVoiceToFile(audio, voiceFile, stop); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.entry);
        const auto heldBefore = hub.requestsFor(row.heldPath).size();
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] { row.call(stop.get_token()); });
        ASSERT_TRUE(hub.waitForRequests(row.heldPath, heldBefore + 1)) << "the fetch never reached the hub";
        stop.request_stop();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the stopped call still waits for the held transfer";
        EXPECT_THROW(call.get(), CancellationError);
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(voiceFile));
    hub.releaseHeld();
}

// A one-shot synthesis stopped while it generates ends as CancellationError, not as the shorter audio
// made so far; one stopped before it starts generates nothing.
TEST_F(PocketTtsManagerTest, AStoppedOneShotSynthesisIsACancellationNotShortAudio) {
    auto tts = manager();
    tts->initialize({});
    const auto voice = test_support::pocketTtsPositionVoice(10);
    std::stop_source stop;
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.starts_with("Stream chunk 1/"))
            stop.request_stop();
    });
    const auto stopped = [&](const std::function<void()> &call) {
        try {
            call();
        } catch (const CancellationError &) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(stopped([&] { tts->synthesize("Hi.", voice, 0.0f, false, 512, stop.get_token()); }))
        << "stopped while generating";
    platform::sys::SystemLog::setSinkForTesting({});
    EXPECT_TRUE(stopped([&] { tts->synthesize("Hi.", "ava", 0.0f, false, 512, stop.get_token()); }))
        << "stopped before it started";
    EXPECT_EQ(tts->synthesize("Hi.", voice, 0.0f, false, 512, {}).size(), 44u + 2u * 37u * 1920u);
}

// A session's frames stop or fail at every model call (on its own thread); the caller then speaks the
// text again in a new session of the same manager, which must give the uninterrupted frames: nothing a
// stopped or failed session did stays in what the sessions share.
TEST_F(PocketTtsManagerTest, EveryInterruptedSessionLeavesTheNextOneWhole) {
    fs::remove_all(pack);
    test_support::PocketTtsGenerationSpec eos;
    eos.eosBias = 1000.0; // five frames a chunk
    test_support::writePocketTtsGenerationPack(pack, eos);
    auto tts = manager();
    tts->initialize({});
    const auto voice = test_support::pocketTtsPositionVoice(10);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto output = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        script.steps.push_back(test_support::drainingStep(
            "speak a piece",
            [&tts, &voice] {
                return test_support::pocketTtsSessionDrain(tts->makeSession(voice, 0.7f, 7), "Hi.");
            },
            output));
        script.result = [output] { return *output; };
        return script;
    });
}

} // namespace
} // namespace DuzezorEduzu
