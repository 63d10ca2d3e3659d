#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>

namespace DuzezorEduzu {

// The tests' window into the store's pack load in flight: how many callers wait on it.
struct PocketTtsModelStoreInternals {
    static int packLoadWaiters(PocketTtsModelStore &store) {
        std::lock_guard lock(store.mutex_);
        return store.packLoad_.waiting();
    }
};

namespace {

namespace fs = std::filesystem;
using Kind = PocketTtsLayerKeys::ModelKind;
using Out = test_support::PocketTtsOutputSpec;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const std::string storeRepo = "VoxtaneInference/pocket-tts-coreml";

// A one-layer voice snapshot: an 8-byte length, the header, a cache of one position and an offset.
std::string oneLayerVoice() {
    const std::string header =
        R"({"transformer.layers.0.self_attn/cache":{"dtype":"F32","shape":[2,1,1,16,64],)"
        R"("data_offsets":[0,8192]},"transformer.layers.0.self_attn/offset":)"
        R"({"dtype":"I64","shape":[1],"data_offsets":[8192,8200]}})";
    std::string voice(8, '\0');
    voice[0] = static_cast<char>(header.size());
    return voice + header + std::string(8200, '\0');
}

std::string storeFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

class PocketTtsModelStoreTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketstore"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path repoDir = root / "Models" / "pocket-tts";

    ~PocketTtsModelStoreTest() override { hub.releaseHeld(); }

    fs::path publish(const std::string &pack, const std::string &placement, int layers = 6) {
        const auto published = hub.root() / storeRepo / "v2.1" / pack;
        test_support::writePocketTtsPack(published, layers, placement);
        return published;
    }

    PocketTtsModelStore store(PocketTtsLanguage language,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsComputeUnits units = {}) {
        return {language, root, precision, placement, units};
    }
};

TEST_F(PocketTtsModelStoreTest, AccessorsNameWhatIsMissingBeforeTheLoad) {
    PocketTtsModelStore empty(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu, {});
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[&] { empty.stateModels(); }, "PocketTTS state models not loaded"},
        {[&] { empty.condStep(); }, "PocketTTS cond_step model not loaded"},
        {[&] { empty.condPrefill(); }, "PocketTTS cond_prefill model not loaded"},
        {[&] { empty.flowlmStep(); }, "PocketTTS flowlm_step model not loaded"},
        {[&] { empty.flowDecoder(); }, "PocketTTS flow_decoder model not loaded"},
        {[&] { empty.mimiDecoder(); }, "PocketTTS mimi_decoder model not loaded"},
        {[&] { empty.constants(); }, "PocketTTS constants not loaded"},
        {[&] { empty.condStepLayerKeys(); }, "PocketTTS cond_step layer keys not discovered"},
        {[&] { empty.flowLMStepLayerKeys(); }, "PocketTTS flowlm_step layer keys not discovered"},
        {[&] { empty.mimiDecoderKeys(); }, "PocketTTS mimi_decoder keys not discovered"},
        {[&] { empty.repoDir(); }, "PocketTTS repository not loaded"},
        {[&] { empty.voiceData("alba", {}); }, "PocketTTS repository not loaded"},
        {[&] { empty.mimiEncoder(); }, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
        {[&] { empty.cloneVoice(std::vector<float>(24000)); },
         "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
    };
    for (const auto &[call, text] : cases)
        EXPECT_EQ(storeFailure(call), std::string("Model ") + text + " not found");
    EXPECT_FALSE(empty.hasCondPrefill());
    EXPECT_FALSE(empty.condPrefillStepLayerKeys());
    EXPECT_FALSE(empty.isMimiEncoderAvailable());
}

TEST_F(PocketTtsModelStoreTest, AGpuPackLoadsOnceWithDiscoveredKeys) {
    publish("english", "gpu");
    test_support::LogCapture log("PocketTtsModelStore");
    PocketTtsComputeUnits units;
    units.flowDecoder = MLComputeUnits::cpuOnly;
    auto pocket =
        store(PocketTtsLanguage::english, PocketTtsModelPlacement::gpu, PocketTtsPrecision::fp16, units);
    pocket.loadIfNeeded({});

    EXPECT_TRUE(log.has("Loading PocketTTS CoreML models (language=english, precision=fp16)..."));
    for (const char *line :
         {"Loaded cond_prefill.mlmodelc (computeUnits=all)", "Loaded flowlm_step.mlmodelc (computeUnits=all)",
          "Loaded flow_decoder_fused.mlmodelc (computeUnits=cpuOnly)",
          "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)", "PocketTTS constants loaded"})
        EXPECT_TRUE(log.has(line)) << line;
    ASSERT_EQ(log.startingWith("All PocketTTS models loaded in ").size(), 1u);
    EXPECT_TRUE(log.startingWith("All PocketTTS models loaded in ")[0].ends_with("s"));

    EXPECT_EQ(pocket.condStep(), pocket.condPrefill());
    EXPECT_EQ(pocket.flowDecoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    const auto cond = pocket.condStepLayerKeys();
    EXPECT_EQ(cond.cacheKeys, (std::vector<std::string>{"new_cache_1_k", "new_cache_3_k", "new_cache_5_k",
                                                        "new_cache_7_k", "new_cache_9_k", "new_cache_11_k"}));
    EXPECT_EQ(cond.positionKeys.front(), "new_position_0");
    EXPECT_FALSE(cond.transformerOut);
    EXPECT_FALSE(cond.vCacheKeys);
    EXPECT_EQ(pocket.condPrefillStepLayerKeys(), cond);
    const auto flow = pocket.flowLMStepLayerKeys();
    EXPECT_EQ(flow.transformerOut, "transformer_out");
    EXPECT_EQ(flow.eosLogit, "eos_logit");
    EXPECT_EQ(pocket.mimiDecoderKeys().audioOutput, "audio");
    EXPECT_EQ(pocket.constants()->bosEmbedding.size(), 32u);
    EXPECT_EQ(pocket.repoDir(), repoDir / "v2.1" / "english");
    EXPECT_FALSE(fs::exists(pocket.repoDir() / "flowlm_stepv2.mlmodelc"));
    EXPECT_TRUE(fs::exists(pocket.repoDir() / "cond_prefill.mlmodelc"));

    // Loaded: a second call touches neither the disk nor the hub.
    const auto requests = hub.requests().size();
    fs::remove_all(repoDir);
    log.clear();
    pocket.loadIfNeeded({});
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(repoDir));
}

// A cached model of the pack that looks complete but is cut short fails its load: the next store
// fetches it once more instead of failing every load; offline it is kept and the error says why.
TEST_F(PocketTtsModelStoreTest, ACutCachedPackModelIsFetchedOnce) {
    publish("english", "gpu");
    store(PocketTtsLanguage::english).loadIfNeeded({});
    const fs::path weights = repoDir / "v2.1" / "english" / "flow_decoder_fused.mlmodelc" / "model.mil";
    ASSERT_TRUE(fs::exists(weights));
    const auto whole = fs::file_size(weights);
    fs::resize_file(weights, 70);

    ModelHub::setOfflineMode(true);
    const std::string offline = storeFailure([&] { store(PocketTtsLanguage::english).loadIfNeeded({}); });
    ModelHub::setOfflineMode(false);
    EXPECT_NE(offline.find("the hub cannot be reached (offline mode)"), std::string::npos) << offline;
    EXPECT_EQ(fs::file_size(weights), 70u) << "offline, nothing is deleted";

    const auto before = hub.requests().size();
    auto pocket = store(PocketTtsLanguage::english);
    EXPECT_EQ(storeFailure([&] { pocket.loadIfNeeded({}); }), "");
    EXPECT_GT(hub.requests().size(), before);
    EXPECT_EQ(fs::file_size(weights), whole);
    EXPECT_TRUE(pocket.flowDecoder());
}

// The state model of a stateful pack is installed by hand (the hub does not publish it): a damaged
// decoder beside it is fetched again, and the state model stays where it is, untouched.
TEST_F(PocketTtsModelStoreTest, ADamagedModelBesideAHandInstalledStateModelIsFetchedAlone) {
    const auto published = publish("german", "ane-state");
    store(PocketTtsLanguage::german, PocketTtsModelPlacement::aneState).loadIfNeeded({});
    fs::remove_all(published / "pocket_state.mlmodelc");
    const fs::path pack = repoDir / "v2.1" / "german";
    const fs::path decoder = pack / "mimi_decoder.mlmodelc" / "model.mil";
    const auto whole = fs::file_size(decoder);
    fs::resize_file(decoder, 70);
    const fs::path state = pack / "pocket_state.mlmodelc" / "model.mil";
    const auto stateTime = fs::last_write_time(state);

    auto pocket = store(PocketTtsLanguage::german, PocketTtsModelPlacement::aneState);
    EXPECT_EQ(storeFailure([&] { pocket.loadIfNeeded({}); }), "");
    EXPECT_EQ(fs::file_size(decoder), whole);
    EXPECT_EQ(fs::last_write_time(state), stateTime);
    EXPECT_TRUE(pocket.stateModels().prefill);
}

// The voice-cloning encoder is cached like the pack: a copy that does not load is fetched once more,
// and offline it is refused and left as it was.
TEST_F(PocketTtsModelStoreTest, ACutCachedMimiEncoderIsFetchedOnce) {
    publish("english", "gpu");
    test_support::writePocketTtsMimiEncoder(hub.root() / storeRepo, "mimi_encoderv2");
    {
        auto pocket = store(PocketTtsLanguage::english);
        pocket.loadIfNeeded({});
        pocket.loadMimiEncoderIfNeeded({});
    }
    const fs::path weights = repoDir / "mimi_encoderv2.mlmodelc" / "model.mil";
    ASSERT_TRUE(fs::exists(weights));
    const auto whole = fs::file_size(weights);
    fs::resize_file(weights, 70);

    auto offlineStore = store(PocketTtsLanguage::english);
    offlineStore.loadIfNeeded({});
    ModelHub::setOfflineMode(true);
    const std::string offline = storeFailure([&] { offlineStore.loadMimiEncoderIfNeeded({}); });
    ModelHub::setOfflineMode(false);
    EXPECT_NE(offline.find("the hub cannot be reached (offline mode)"), std::string::npos) << offline;
    EXPECT_EQ(fs::file_size(weights), 70u) << "offline, nothing is deleted";

    auto pocket = store(PocketTtsLanguage::english);
    pocket.loadIfNeeded({});
    EXPECT_EQ(storeFailure([&] { pocket.loadMimiEncoderIfNeeded({}); }), "");
    EXPECT_EQ(fs::file_size(weights), whole);
    EXPECT_NE(pocket.mimiEncoder(), nullptr);
}

TEST_F(PocketTtsModelStoreTest, TheInt8FlowLMIsStillReportedAsFlowlmStep) {
    const auto published = publish("english", "gpu");
    fs::remove_all(published / "flowlm_stepv2.mlmodelc");
    test_support::writePocketTtsLayeredModel(published, "flowlm_stepv2", true,
                                             {test_support::pocketTtsDefaultOutputs(6, false)});
    auto pocket = store(PocketTtsLanguage::english, PocketTtsModelPlacement::gpu, PocketTtsPrecision::int8);
    EXPECT_EQ(storeFailure([&] { pocket.loadIfNeeded({}); }),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=false)");
    EXPECT_FALSE(fs::exists(pocket.repoDir() / "flowlm_step.mlmodelc"));
    // Nothing of a failed load stays: the conditioner loaded before the flow LM failed is dropped too.
    EXPECT_EQ(storeFailure([&] { pocket.condStepLayerKeys(); }),
              "Model PocketTTS cond_step layer keys not discovered not found");
    EXPECT_EQ(storeFailure([&] { pocket.condStep(); }),
              "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(storeFailure([&] { pocket.flowLMStepLayerKeys(); }),
              "Model PocketTTS flowlm_step layer keys not discovered not found");
}

TEST_F(PocketTtsModelStoreTest, NeuralEngineAndStatefulPacksLoadTheirOwnShapes) {
    publish("english", "ane");
    auto ane = store(PocketTtsLanguage::english, PocketTtsModelPlacement::ane);
    ane.loadIfNeeded({});
    EXPECT_EQ(ane.condStepLayerKeys(), PocketTtsLayerKeys::aneKeys(6, Kind::conditioner));
    EXPECT_EQ(ane.flowLMStepLayerKeys(), PocketTtsLayerKeys::aneKeys(6, Kind::flowLM));
    EXPECT_EQ(ane.flowlmStep()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    publish("german", "ane-state");
    test_support::LogCapture log("PocketTtsModelStore");
    auto stateful = store(PocketTtsLanguage::german, PocketTtsModelPlacement::aneState);
    stateful.loadIfNeeded({});
    const auto models = stateful.stateModels();
    EXPECT_EQ(models.prefill->configuration().functionName, "prefill");
    EXPECT_EQ(models.generate->configuration().functionName, "generate");
    EXPECT_EQ(models.prefill->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log.has(
        "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)"));
    EXPECT_TRUE(log.has("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"));
    EXPECT_EQ(log.startingWith("PocketTTS state-pipeline models loaded in ").size(), 1u);
    EXPECT_NO_THROW(stateful.mimiDecoderKeys());
    EXPECT_NO_THROW(stateful.constants());
    EXPECT_EQ(storeFailure([&] { stateful.condStep(); }),
              "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(storeFailure([&] { stateful.flowLMStepLayerKeys(); }),
              "Model PocketTTS flowlm_step layer keys not discovered not found");
}

TEST_F(PocketTtsModelStoreTest, VoicesAreFetchedOnceAndCachedUnderTheNameAsked) {
    const auto published = publish("english", "gpu");
    hub.addFile(storeRepo, "v2.1/english/constants_bin/warmvoice.safetensors", oneLayerVoice());
    auto pocket = store(PocketTtsLanguage::english);
    pocket.loadIfNeeded({});
    const std::string voicePath = test_support::LocalHub::resolvePath(
        storeRepo, "main", "v2.1/english/constants_bin/warmvoice.safetensors");

    const auto first = pocket.voiceData("warm-voice!", {});
    EXPECT_EQ(pocket.voiceData("warm-voice!", {}), first);
    EXPECT_EQ(hub.requestsFor(voicePath).size(), 1u);
    ASSERT_TRUE(first->cacheSnapshot);
    EXPECT_EQ(first->cacheSnapshot->layers.size(), 1u);
    // The reduced name is its own cache entry, read from the file already on disk.
    EXPECT_NE(pocket.voiceData("warmvoice", {}), first);
    EXPECT_EQ(hub.requestsFor(voicePath).size(), 1u);
}

TEST_F(PocketTtsModelStoreTest, AVoiceTransferHoldsNoOtherCallOfTheStore) {
    publish("english", "gpu");
    test_support::writePocketTtsMimiEncoder(hub.root() / storeRepo, "mimi_encoderv2");
    for (const char *name : {"ready", "slow", "other", "trickled"})
        hub.addFile(storeRepo, std::string("v2.1/english/constants_bin/") + name + ".safetensors",
                    oneLayerVoice());
    const auto voicePath = [](const std::string &name) {
        return test_support::LocalHub::resolvePath(storeRepo, "main",
                                                   "v2.1/english/constants_bin/" + name + ".safetensors");
    };
    auto pocket = store(PocketTtsLanguage::english);
    pocket.loadIfNeeded({});
    const auto ready = pocket.voiceData("ready", {});

    // While one voice trickles in, the store answers, fetches another voice and loads the encoder.
    hub.script(voicePath("slow"), {{.trickleBytes = 1024, .trickleDelay = std::chrono::milliseconds(40)}});
    auto slow = std::async(std::launch::async, [&] { return pocket.voiceData("slow", {}); });
    ASSERT_TRUE(hub.waitForRequests(voicePath("slow"), 1));
    EXPECT_EQ(pocket.voiceData("ready", {}), ready);
    EXPECT_FALSE(pocket.isMimiEncoderAvailable());
    EXPECT_NO_THROW(pocket.constants());
    EXPECT_NE(pocket.voiceData("other", {}), nullptr);
    pocket.loadMimiEncoderIfNeeded({});
    EXPECT_NE(pocket.mimiEncoder(), nullptr);
    EXPECT_NE(slow.get(), nullptr);

    // Two calls for one voice share one transfer.
    hub.script(voicePath("trickled"),
               {{.trickleBytes = 2048, .trickleDelay = std::chrono::milliseconds(20)}});
    auto first = std::async(std::launch::async, [&] { return pocket.voiceData("trickled", {}); });
    ASSERT_TRUE(hub.waitForRequests(voicePath("trickled"), 1));
    auto second = std::async(std::launch::async, [&] { return pocket.voiceData("trickled", {}); });
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(hub.requestsFor(voicePath("trickled")).size(), 1u);
}

// The pack's download and loads hold no lock: other calls answer while a pack file stalls, and each
// caller's stop ends its own wait. The stalled transfer stops once no caller waits for it; a later
// call loads the pack afresh.
TEST_F(PocketTtsModelStoreTest, APackTransferHoldsNoOtherCallAndEachCallerStopsAlone) {
    publish("english", "gpu");
    const std::string stalledFile = "v2.1/english/cond_prefill.mlmodelc/model.mil";
    const auto stalledPath = test_support::LocalHub::resolvePath(storeRepo, "main", stalledFile);
    hub.script(stalledPath, {{.silent = true}});
    auto pocket = store(PocketTtsLanguage::english);
    const auto prompt = [](std::future<void> &call) {
        return call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };

    std::stop_source firstStop;
    auto first = std::async(std::launch::async, [&] { pocket.loadIfNeeded({firstStop.get_token(), {}}); });
    ASSERT_TRUE(hub.waitForRequests(stalledPath, 1));
    auto answers = std::async(std::launch::async, [&] {
        EXPECT_FALSE(pocket.isMimiEncoderAvailable());
        EXPECT_ANY_THROW(pocket.constants());
    });
    EXPECT_TRUE(prompt(answers)) << "a call waited for the pack transfer";

    std::stop_source secondStop;
    auto second = std::async(std::launch::async, [&] { pocket.loadIfNeeded({secondStop.get_token(), {}}); });
    EXPECT_TRUE(test_support::waitUntil([&] {
        return PocketTtsModelStoreInternals::packLoadWaiters(pocket) == 2;
    })) << "the second caller never joined the pack transfer";
    secondStop.request_stop();
    ASSERT_TRUE(prompt(second)) << "a stopped second caller still waits for the transfer";
    EXPECT_THROW(second.get(), CancellationError);
    ASSERT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the first caller's wait ended with the second caller's stop";

    firstStop.request_stop();
    ASSERT_TRUE(prompt(first)) << "the stopped first caller still waits for the transfer";
    EXPECT_THROW(first.get(), CancellationError);

    hub.releaseHeld();
    pocket.loadIfNeeded({});
    EXPECT_NE(pocket.constants(), nullptr);
}

TEST_F(PocketTtsModelStoreTest, CloningUsesTheSharedEncoderAndRefusesPacksItWouldGarble) {
    publish("english", "gpu");
    publish("german", "gpu");
    test_support::writePocketTtsMimiEncoder(hub.root() / storeRepo, "mimi_encoderv2");
    test_support::LogCapture log("PocketTtsModelStore");

    auto english = store(PocketTtsLanguage::english);
    EXPECT_FALSE(english.isMimiEncoderAvailable());
    english.loadIfNeeded({});
    EXPECT_FALSE(english.isMimiEncoderAvailable());
    english.loadMimiEncoderIfNeeded({});
    EXPECT_TRUE(english.isMimiEncoderAvailable());
    EXPECT_TRUE(log.has("Loading Mimi encoder for voice cloning..."));
    EXPECT_EQ(english.mimiEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);

    // A projection file four bytes short is ignored by name; English warns about nothing else.
    test_support::writePocketTtsBytes(repoDir / "encoder_recover_pinv.bin", std::string(131072, '\0'));
    test_support::writePocketTtsBytes(english.repoDir() / "constants_bin" / "speaker_proj_weight.bin",
                                      std::string(131068, '\0'));
    log.clear();
    const std::vector<float> second(24000, 0.5f);
    const auto voice = english.cloneVoice(second);
    EXPECT_EQ(voice.promptLength, 13);
    EXPECT_EQ(voice.audioPrompt[5], 0.5f); // not re-projected (a zero matrix would give 0)
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "PocketTTS projection file speaker_proj_weight.bin has 131068 bytes, expected 131072; "
                  "ignoring."});

    // German (6 layers) has no pack encoder published: the shared one without a projection would garble it.
    auto german = store(PocketTtsLanguage::german);
    german.loadIfNeeded({});
    german.loadMimiEncoderIfNeeded({});
    const std::string garbled =
        "PocketTTS live voice cloning for the german (6-layer) pack requires the pack-local "
        "mimi_encoderv3.mlmodelc, "
        "which is unavailable \u2014 the shared-encoder fallback produces garbled/truncated output for this "
        "pack. "
        "Retry once the encoder can be downloaded, or use the 24-layer variant (german_24l).";
    try {
        german.cloneVoice(second);
        ADD_FAILURE() << "cloned";
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        EXPECT_EQ(error.message(), garbled);
    }
    EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::error, garbled));
}

TEST_F(PocketTtsModelStoreTest, A24LayerPackClonesWithoutProjectionButUsesItOnceBothFilesAreThere) {
    publish("german_24l", "gpu", 24);
    test_support::writePocketTtsMimiEncoder(hub.root() / storeRepo, "mimi_encoderv2");
    test_support::LogCapture log("PocketTtsModelStore");
    auto german = store(PocketTtsLanguage::german24L);
    german.loadIfNeeded({});
    EXPECT_EQ(german.condStepLayerKeys().cacheKeys.size(), 24u);
    german.loadMimiEncoderIfNeeded({});

    const std::vector<float> audio(30000, 0.25f);
    const auto plain = german.cloneVoice(audio);
    EXPECT_EQ(plain.promptLength, 16);
    EXPECT_EQ(log.containing("PocketTTS speaker projection assets missing for german_24l").size(), 1u);

    PocketTtsVoiceCloner::SpeakerProjection projection;
    projection.encoderRecoverPinv.assign(32768, 0.5f);
    projection.targetProj.assign(32768, 0.25f);
    test_support::writePocketTtsBytes(repoDir / "encoder_recover_pinv.bin",
                                      test_support::pocketTtsFloatBytes(projection.encoderRecoverPinv));
    test_support::writePocketTtsBytes(german.repoDir() / "constants_bin" / "speaker_proj_weight.bin",
                                      test_support::pocketTtsFloatBytes(projection.targetProj));
    const auto projected = german.cloneVoice(audio);
    EXPECT_EQ(projected.audioPrompt, PocketTtsVoiceCloner::reproject(plain.audioPrompt, 16, projection));
    EXPECT_EQ(log.containing("PocketTTS speaker projection assets missing").size(), 1u);
}

TEST(PocketTtsLayerKeys, DiscoverySortsByLayerAndNeedsEveryOutput) {
    test_support::TempFolder folder("pocketkeys");
    const auto discover = [&](const std::string &name, bool flowLM, const std::vector<Out> &outputs,
                              int layers) {
        auto model =
            MLModel::load(test_support::writePocketTtsLayeredModel(folder.path(), name, flowLM, outputs));
        return PocketTtsLayerKeys::discover(*model, flowLM ? Kind::flowLM : Kind::conditioner, layers,
                                            flowLM ? "flowlm_step" : "cond_prefill");
    };
    std::vector<Out> scrambled;
    for (const char *n :
         {"new_cache_11_v", "new_cache_z", "new_cache_3_k", "new_cache_a", "new_cache_1_k", "new_cache_9_k"})
        scrambled.push_back({n, Out::Kind::cache});
    for (const char *n : {"pos_10", "pos_2", "pos_b", "pos_1", "pos_a", "pos_30"})
        scrambled.push_back({n, Out::Kind::position});
    scrambled.push_back({"hidden", Out::Kind::transformer});
    const auto keys = discover("scrambled", false, scrambled, 6);
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_k", "new_cache_3_k", "new_cache_9_k",
                                                        "new_cache_11_v", "new_cache_a", "new_cache_z"}));
    EXPECT_EQ(keys.positionKeys,
              (std::vector<std::string>{"pos_1", "pos_2", "pos_10", "pos_30", "pos_a", "pos_b"}));
    EXPECT_FALSE(keys.transformerOut); // a conditioner never has one
    EXPECT_FALSE(keys.eosLogit);

    // Two transformer-shaped outputs: the one declared last wins.
    auto twice = test_support::pocketTtsDefaultOutputs(1, true);
    twice.push_back({"later_transformer", Out::Kind::transformer});
    EXPECT_EQ(discover("twice", true, twice, 1).transformerOut, "later_transformer");

    std::vector<Out> noEos = test_support::pocketTtsDefaultOutputs(1, true);
    noEos.pop_back();
    EXPECT_EQ(storeFailure([&] { discover("noeos", true, noEos, 1); }),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    auto missingPosition = test_support::pocketTtsDefaultOutputs(2, false);
    missingPosition.pop_back();
    EXPECT_EQ(storeFailure([&] { discover("onepos", false, missingPosition, 2); }),
              "PocketTTS layer-key discovery on cond_prefill: 2 cache outputs but 1 position outputs");
    auto twentyThree = test_support::pocketTtsDefaultOutputs(24, false);
    twentyThree.erase(twentyThree.begin());
    EXPECT_EQ(storeFailure([&] { discover("cond24", false, twentyThree, 24); }),
              "PocketTTS layer-key discovery on cond_prefill: expected 24 cache outputs, found 23");

    // An output whose declared shape fits no kind is named, so a damaged description shows which one.
    const fs::path bent =
        test_support::writePocketTtsLayeredModel(folder.path(), "bent", false, test_support::pocketTtsDefaultOutputs(2, false));
    nlohmann::json description = nlohmann::json::parse(std::ifstream(bent / "metadata.json"));
    for (auto &output : description[0]["outputSchema"])
        if (output["name"] == "new_position_1")
            output["shape"] = "[2]";
    std::ofstream(bent / "metadata.json") << description.dump();
    EXPECT_EQ(storeFailure([&] {
                  PocketTtsLayerKeys::discover(*MLModel::load(bent), Kind::conditioner, 2, "cond_prefill");
              }),
              "PocketTTS layer-key discovery on cond_prefill: 2 cache outputs but 1 position outputs (outputs "
              "of no known shape: new_position_1 [2])");
}

TEST(PocketTtsLayerKeys, FixedNeuralEngineNamesAndNameNumbers) {
    const auto keys = PocketTtsLayerKeys::aneKeys(6, Kind::flowLM);
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1", "new_k_cache2",
                                                        "new_k_cache3", "new_k_cache4", "new_k_cache5"}));
    EXPECT_EQ(keys.vCacheKeys->back(), "new_v_cache5");
    EXPECT_EQ(keys.positionKeys.back(), "new_position5");
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    const auto none = PocketTtsLayerKeys::aneKeys(0, Kind::conditioner);
    EXPECT_TRUE(none.cacheKeys.empty() && none.vCacheKeys->empty() && none.positionKeys.empty());
    EXPECT_FALSE(none.transformerOut);

    EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_5_x"), 2);
    EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_0_x"), 0);
    EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_5"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache__x"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("var_12"), 12);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("var"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x99999999999999999999999"), std::nullopt);
}

} // namespace
} // namespace DuzezorEduzu
