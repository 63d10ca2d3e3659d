#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu::PocketTtsSynthesizer {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Kind = PocketTtsLayerKeys::ModelKind;

std::string kvFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        return error.message();
    }
    return "";
}

void kvSetPositions(KVCacheState &state, std::vector<float> values) {
    for (std::size_t i = 0; i < state.positions.size(); ++i)
        state.positions[i] = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Float32);
    for (std::size_t i = 0; i < state.positions.size(); ++i)
        state.positions[i]->setValue(0, values[std::min(i, values.size() - 1)]);
}

// Rows whose values name them: row r holds r + 1 everywhere.
std::vector<float> kvNumberedRows(int rows) {
    std::vector<float> flat(static_cast<std::size_t>(rows) * 1024);
    for (std::size_t k = 0; k < flat.size(); ++k)
        flat[k] = static_cast<float>(k / 1024 + 1);
    return flat;
}

class PocketTtsKVCacheTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<test_support::TempFolder>("pocketkv");
        test_support::PocketTtsGenerationSpec ordinary;
        test_support::PocketTtsGenerationSpec split;
        split.split = true;
        condStep = MLModel::load(test_support::writePocketTtsCondStep(folder->path(), ordinary));
        condPrefill = MLModel::load(test_support::writePocketTtsCondPrefill(folder->path(), ordinary));
        flowLM = MLModel::load(test_support::writePocketTtsFlowLM(folder->path(), ordinary));
        splitFlowLM = MLModel::load(test_support::writePocketTtsFlowLM(folder->path(), split, "flowlm_step_ane"));
        condKeys = PocketTtsLayerKeys::discover(*condPrefill, Kind::conditioner, 6, "cond_prefill");
        flowKeys = PocketTtsLayerKeys::discover(*flowLM, Kind::flowLM, 6, "flowlm_step");
    }
    static void TearDownTestSuite() {
        condStep.reset();
        condPrefill.reset();
        flowLM.reset();
        splitFlowLM.reset();
        folder.reset();
    }

    static inline std::unique_ptr<test_support::TempFolder> folder;
    static inline std::shared_ptr<MLModel> condStep, condPrefill, flowLM, splitFlowLM;
    static inline PocketTtsLayerKeys condKeys, flowKeys;
    MultiArrayPtr bos = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 32}, MLMultiArrayDataType::Float32);
    MultiArrayPtr sequence =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 32}, MLMultiArrayDataType::Float32);
};

TEST_F(PocketTtsKVCacheTest, CapacityAllowsTheLastSlotAndNoMore) {
    struct Case {
        int position, additional;
        bool passes;
    };
    for (const auto &c : {Case{500, 12, true}, Case{500, 13, false}, Case{511, 1, true}, Case{512, 0, true},
                          Case{512, 1, false}, Case{513, 0, false}, Case{-1, 0, false}, Case{0, -1, false},
                          Case{std::numeric_limits<int>::max(), 1, false}}) {
        const auto text = kvFailure([&] { validateKVCacheCapacity(c.position, c.additional); });
        if (c.passes)
            EXPECT_EQ(text, "") << c.position << "+" << c.additional;
        else
            EXPECT_EQ(text, "PocketTTS KV cache capacity exceeded: position " + std::to_string(c.position) +
                                ", requested " + std::to_string(c.additional) + " additional position(s), capacity 512")
                << c.position << "+" << c.additional;
    }
}

TEST_F(PocketTtsKVCacheTest, PositionCountersMustAgreeAndBeIntegers) {
    auto state = emptyKVCacheState(2, false);
    EXPECT_EQ(kvCachePosition(state), 0);
    kvSetPositions(state, {7.9f, 7.2f});
    EXPECT_EQ(kvCachePosition(state), 7); // truncation
    kvSetPositions(state, {7, 8});
    EXPECT_EQ(kvFailure([&] { kvCachePosition(state); }), "PocketTTS KV cache layer positions are inconsistent");
    EXPECT_EQ(kvFailure([&] { kvCachePosition(KVCacheState{}); }),
              "PocketTTS KV cache state has no position counters");
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e9f}) {
        kvSetPositions(state, {bad});
        EXPECT_NE(kvFailure([&] { kvCachePosition(state); }), "") << bad;
    }
}

TEST_F(PocketTtsKVCacheTest, InconsistentOrFullCachesAreRefusedBeforeAnyModelCall) {
    test_support::PredictionRecorder recorder;
    auto state = emptyKVCacheState(6, false);
    kvSetPositions(state, {7, 8});
    EXPECT_EQ(kvFailure([&] { runFlowLMStep(sequence, bos, state, *flowLM, flowKeys); }),
              "PocketTTS KV cache layer positions are inconsistent");
    EXPECT_EQ(kvFailure([&] { runCondStep(std::vector<float>(1024), state, *condStep, condKeys); }),
              "PocketTTS KV cache layer positions are inconsistent");

    // Nothing to prefill reads nothing, not even a full or broken cache.
    runCondPrefill({}, 0, state, *condPrefill, condKeys);
    kvSetPositions(state, {512});
    runCondPrefill({}, 0, state, *condPrefill, condKeys);

    // Keys of a 24-layer pack against a 6-layer cache.
    auto wide = condKeys;
    wide.cacheKeys.push_back("new_cache_13_k");
    wide.positionKeys.push_back("new_position_6");
    kvSetPositions(state, {0});
    EXPECT_NE(kvFailure([&] { runCondPrefill(kvNumberedRows(1), 1, state, *condPrefill, wide); }), "");
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PocketTtsKVCacheTest, TheFlowStepRunsAt511AndRefusesAFullCache) {
    auto state = emptyKVCacheState(6, false);
    kvSetPositions(state, {511});
    const auto result = runFlowLMStep(sequence, bos, state, *flowLM, flowKeys);
    EXPECT_EQ(kvCachePosition(state), 512);
    EXPECT_EQ(result.transformerOut->value(1023), 511.0);
    EXPECT_EQ(kvFailure([&] { runFlowLMStep(sequence, bos, state, *flowLM, flowKeys); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
}

TEST_F(PocketTtsKVCacheTest, OnlyOrdinaryFlowModelsReceiveTheBosInput) {
    test_support::PredictionRecorder recorder;
    auto ordinary = emptyKVCacheState(6, false);
    runFlowLMStep(sequence, bos, ordinary, *flowLM, flowKeys);
    auto split = emptyKVCacheState(6, true);
    const auto splitKeys = PocketTtsLayerKeys::aneKeys(6, Kind::flowLM);
    runFlowLMStep(sequence, bos, split, *splitFlowLM, splitKeys);
    EXPECT_EQ(kvCachePosition(split), 1);

    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].inputNames.count("bos_emb"));
    EXPECT_TRUE(calls[0].inputNames.count("cache5"));
    EXPECT_FALSE(calls[1].inputNames.count("bos_emb"));
    EXPECT_TRUE(calls[1].inputNames.count("k_cache5"));
    EXPECT_TRUE(calls[1].inputNames.count("v_cache5"));
    EXPECT_FALSE(calls[1].inputNames.count("cache0"));
}

TEST_F(PocketTtsKVCacheTest, FlowStepOutputsAreCheckedBeforeTheyAreRead) {
    auto state = emptyKVCacheState(6, false);
    auto noNames = flowKeys;
    noNames.eosLogit.reset();
    EXPECT_EQ(kvFailure([&] { runFlowLMStep(sequence, bos, state, *flowLM, noNames); }),
              "flowlm_step layer keys missing transformer/eos outputs");
    auto wrongTransformer = flowKeys;
    wrongTransformer.transformerOut = "new_position_0"; // present but one value
    EXPECT_EQ(kvFailure([&] { runFlowLMStep(sequence, bos, state, *flowLM, wrongTransformer); }),
              "Missing flowlm_step transformer output");
    auto missingEos = flowKeys;
    missingEos.eosLogit = "nothing";
    EXPECT_EQ(kvFailure([&] { runFlowLMStep(sequence, bos, state, *flowLM, missingEos); }),
              "Missing flowlm_step EOS logit");
    // The cache was not advanced by the failed steps.
    EXPECT_EQ(kvCachePosition(state), 0);
}

TEST_F(PocketTtsKVCacheTest, ExtractedOutputsReplaceArraysAndNameWhatIsMissing) {
    const auto array = [](float value) {
        auto a = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Float32);
        a->setValue(0, value);
        return a;
    };
    const auto aneKeys = PocketTtsLayerKeys::aneKeys(1, Kind::conditioner);
    MLDictionaryFeatureProvider full(std::map<std::string, MultiArrayPtr>{
        {"new_k_cache0", array(1)}, {"new_v_cache0", array(2)}, {"new_position0", array(3)}});

    // V outputs of a split model land only in a state that has V caches.
    auto ordinary = emptyKVCacheState(1, false);
    const auto before = ordinary.caches[0];
    extractCacheOutputs(full, ordinary, aneKeys, "cond_step");
    EXPECT_FALSE(ordinary.vCaches);
    EXPECT_NE(ordinary.caches[0], before);
    EXPECT_EQ(ordinary.positions[0]->value(0), 3.0);
    auto split = emptyKVCacheState(1, true);
    extractCacheOutputs(full, split, aneKeys, "cond_step");
    EXPECT_EQ((*split.vCaches)[0]->value(0), 2.0);

    struct Case {
        std::string dropped, text;
    };
    for (const auto &c : {Case{"new_k_cache0", "Missing cond_prefill cache output: new_k_cache0"},
                          Case{"new_position0", "Missing cond_prefill position output: new_position0"},
                          Case{"new_v_cache0", "Missing cond_prefill v-cache output: new_v_cache0"}}) {
        std::map<std::string, MultiArrayPtr> outputs{
            {"new_k_cache0", array(1)}, {"new_v_cache0", array(2)}, {"new_position0", array(3)}};
        outputs.erase(c.dropped);
        auto state = emptyKVCacheState(1, true);
        EXPECT_EQ(kvFailure([&] {
                      extractCacheOutputs(MLDictionaryFeatureProvider(outputs), state, aneKeys, "cond_prefill");
                  }),
                  c.text);
    }
}

TEST_F(PocketTtsKVCacheTest, SnapshotsFillKeysAndValuesWhereEachLayoutKeepsThem) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 2;
    for (int layer = 0; layer < 2; ++layer) {
        std::vector<float> cache(2 * 2 * 1024);
        for (std::size_t k = 0; k < cache.size(); ++k)
            cache[k] = static_cast<float>(k + 1);
        snapshot.layers.push_back({cache, 125});
    }
    const auto ordinary = kvCacheStateFromSnapshot(snapshot, 2, false);
    EXPECT_EQ(ordinary.caches[1]->shape(), (std::vector<int64_t>{2, 1, 512, 16, 64}));
    EXPECT_EQ(ordinary.caches[1]->value(2047), 2048.0);
    EXPECT_EQ(ordinary.caches[1]->value(2048), 0.0);
    EXPECT_EQ(ordinary.caches[1]->value(524288), 2049.0);
    EXPECT_EQ(ordinary.caches[1]->value(524288 + 2047), 4096.0);
    EXPECT_EQ(ordinary.caches[1]->value(524288 + 2048), 0.0);
    EXPECT_EQ(kvCachePosition(ordinary), 125);
    const auto split = kvCacheStateFromSnapshot(snapshot, 2, true);
    EXPECT_EQ(split.caches[0]->shape(), (std::vector<int64_t>{1, 512, 16, 64}));
    EXPECT_EQ(split.caches[0]->value(2047), 2048.0);
    EXPECT_EQ((*split.vCaches)[0]->value(0), 2049.0);
    EXPECT_EQ((*split.vCaches)[0]->value(2048), 0.0);

    PocketTtsVoiceCacheSnapshot empty;
    empty.layers = {{{}, 40}, {{}, 40}};
    const auto zero = kvCacheStateFromSnapshot(empty, 2, false);
    EXPECT_EQ(kvCachePosition(zero), 40);
    EXPECT_EQ(zero.caches[0]->value(524288), 0.0);

    PocketTtsVoiceCacheSnapshot full;
    full.cacheSeqLen = 512;
    full.layers = {{std::vector<float>(512 * 2048, 1.0f), 512}};
    EXPECT_EQ(kvCachePosition(kvCacheStateFromSnapshot(full, 1, false)), 512);
    full.cacheSeqLen = 513;
    EXPECT_EQ(kvFailure([&] { kvCacheStateFromSnapshot(full, 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    EXPECT_EQ(kvFailure([&] { kvCacheStateFromSnapshot(snapshot, 6, false); }),
              "voice snapshot layer count 2 != model layer count 6");
    snapshot.layers[1].cache.pop_back();
    EXPECT_EQ(kvFailure([&] { kvCacheStateFromSnapshot(snapshot, 2, false); }),
              "voice snapshot layer 1 has 4095 floats, expected 4096");
}

TEST_F(PocketTtsKVCacheTest, ACloneSharesNoStorageAndKeepsHalfPrecision) {
    KVCacheState state;
    auto half = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, MLMultiArrayDataType::Float16);
    for (int k = 0; k < 4; ++k)
        half->setValue(k, 0.5 * (k + 1));
    state.caches = {half};
    state.vCaches = std::vector<MultiArrayPtr>{half};
    state.positions = {std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Float32)};

    const auto copy = state; // shares
    const auto clone = cloneKVCacheState(state);
    half->setValue(0, 9.0);
    EXPECT_EQ(copy.caches[0]->value(0), 9.0);
    EXPECT_EQ(clone.caches[0]->dataType(), MLMultiArrayDataType::Float16);
    EXPECT_EQ(clone.caches[0]->toFloatVector(), (std::vector<float>{0.5f, 1.0f, 1.5f, 2.0f}));
    ASSERT_TRUE(clone.vCaches);
    EXPECT_EQ((*clone.vCaches)[0]->value(3), 2.0);
    EXPECT_FALSE(cloneKVCacheState(emptyKVCacheState(1, false)).vCaches);
}

TEST_F(PocketTtsKVCacheTest, PrefillWindowsHold256RowsAndZeroTheRest) {
    test_support::PredictionRecorder recorder;
    auto state = emptyKVCacheState(6, false);
    kvSetPositions(state, {3});
    runCondPrefill(kvNumberedRows(257), 257, state, *condPrefill, condKeys);
    EXPECT_EQ(kvCachePosition(state), 260);

    const auto calls = recorder.callsOf("cond_prefill");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].inputs.at("valid_len")->value(0), 256.0);
    EXPECT_EQ(calls[1].inputs.at("valid_len")->value(0), 1.0);
    const auto &first = *calls[0].inputs.at("conditioning");
    EXPECT_EQ(first.value(0), 1.0);
    EXPECT_EQ(first.value(256 * 1024 - 1), 256.0);
    const auto second = calls[1].inputs.at("conditioning")->toFloatVector();
    EXPECT_EQ(second[0], 257.0f);
    EXPECT_EQ(second[1023], 257.0f);
    EXPECT_TRUE(std::all_of(second.begin() + 1024, second.end(), [](float v) { return v == 0.0f; }));

    // The capacity check covers all rows at once, before the first window.
    kvSetPositions(state, {300});
    recorder.clear();
    EXPECT_NE(kvFailure([&] { runCondPrefill(kvNumberedRows(257), 257, state, *condPrefill, condKeys); }), "");
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PocketTtsKVCacheTest, APrefillPositionReportedOutsideTheCacheIsRefusedBeforeTheNextWindow) {
    test_support::PredictionRecorder recorder;
    for (const auto &[extra, text] : std::vector<std::pair<double, std::string>>{
             {300, "position 556, requested 44"}, {-300, "position -44, requested 44"}}) {
        test_support::PocketTtsGenerationSpec miscounting;
        miscounting.prefillPositionExtra = extra;
        const auto model = MLModel::load(
            test_support::writePocketTtsCondPrefill(folder->path(), miscounting, "cond_prefill_" + std::to_string(extra > 0 ? 1 : 2)));
        auto state = emptyKVCacheState(6, false);
        recorder.clear();
        EXPECT_EQ(kvFailure([&] { runCondPrefill(kvNumberedRows(300), 300, state, *model, condKeys); }),
                  "PocketTTS KV cache capacity exceeded: " + text + " additional position(s), capacity 512");
        EXPECT_EQ(recorder.count(), 1u) << extra;
    }
}

TEST_F(PocketTtsKVCacheTest, AVoiceWithNeitherSnapshotNorPromptPrefillsOnlyText) {
    test_support::LogCapture log("PocketTtsSynthesizer");
    const auto state = prefillKVCache({}, {}, std::nullopt, *condStep, condKeys, *condPrefill, condKeys, true);
    EXPECT_TRUE(log.has("KV cache prefilled to position 0"));
    EXPECT_EQ(state.caches.size(), 6u);
    EXPECT_FALSE(state.vCaches);
    const auto values = state.caches[0]->toFloatVector();
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(PocketTtsKVCacheTest, AudioPromptsNeedTheVoicePrefixAndWholeFrames) {
    test_support::PredictionRecorder recorder;
    PocketTtsVoiceData prompt;
    prompt.promptLength = 2;
    prompt.audioPrompt = kvNumberedRows(2);
    const std::string missing =
        "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
        "constants_bin/bos_before_voice.bin (added in the DuzezorEduzu fix).";
    EXPECT_EQ(kvFailure([&] {
                  prefillKVCache(prompt, {}, std::nullopt, *condStep, condKeys, *condPrefill, condKeys, true);
              }),
              missing);
    EXPECT_EQ(kvFailure([&] {
                  prefillKVCache(prompt, {}, std::vector<float>(1023), *condStep, condKeys, *condPrefill, condKeys,
                                 true);
              }),
              "bos_before_voice has 1023 floats, expected 1024");
    // A prompt shorter than its frame count, and a short text row, are refused without a model call.
    prompt.audioPrompt.resize(2047);
    EXPECT_NE(kvFailure([&] {
                  prefillKVCache(prompt, {}, std::vector<float>(1024), *condStep, condKeys, *condPrefill, condKeys,
                                 false);
              }),
              "");
    EXPECT_NE(kvFailure([&] {
                  prefillKVCache({}, {std::vector<float>(1000)}, std::nullopt, *condStep, condKeys, *condPrefill,
                                 condKeys, true);
              }),
              "");
    EXPECT_NE(kvFailure([&] { createConditioningToken(std::vector<float>(1024), 1, 1024); }), "");
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(PocketTtsKVCacheTest, FastPrefillCostsOneWindowForTheVoiceAndOneForTheText) {
    PocketTtsVoiceData prompt;
    prompt.promptLength = 3;
    prompt.audioPrompt = kvNumberedRows(3);
    const std::vector<std::vector<float>> text(5, std::vector<float>(1024, -1.0f));
    const std::vector<float> bosBeforeVoice(1024, 0.5f);
    {
        test_support::PredictionRecorder recorder;
        const auto state =
            prefillKVCache(prompt, text, bosBeforeVoice, *condStep, condKeys, *condPrefill, condKeys, true);
        EXPECT_EQ(kvCachePosition(state), 9);
        const auto calls = recorder.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].model, "cond_prefill");
        EXPECT_EQ(calls[0].inputs.at("valid_len")->value(0), 4.0);
        const auto &voice = *calls[0].inputs.at("conditioning");
        EXPECT_EQ(voice.value(0), 0.5);
        EXPECT_EQ(voice.value(1024), 1.0);
        EXPECT_EQ(voice.value(3 * 1024), 3.0);
        EXPECT_EQ(calls[1].inputs.at("valid_len")->value(0), 5.0);
        EXPECT_EQ(calls[1].inputs.at("conditioning")->value(0), -1.0);
    }
    {
        // Without the prefill keys every row is one cond_step call, voice prefix first.
        test_support::PredictionRecorder recorder;
        const auto state =
            prefillKVCache(prompt, text, bosBeforeVoice, *condStep, condKeys, *condPrefill, std::nullopt, true);
        EXPECT_EQ(kvCachePosition(state), 9);
        const auto calls = recorder.callsOf("cond_step");
        ASSERT_EQ(calls.size(), 9u);
        EXPECT_EQ(calls[0].inputs.at("conditioning")->value(0), 0.5);
        EXPECT_EQ(calls[3].inputs.at("conditioning")->value(0), 3.0);
        EXPECT_EQ(calls[8].inputs.at("conditioning")->value(0), -1.0);
    }
}

TEST_F(PocketTtsKVCacheTest, ASnapshotVoiceCostsNoModelCall) {
    test_support::PredictionRecorder recorder;
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>(6, {{}, 20}), 0};
    voice.promptLength = 4; // ignored once there is a snapshot
    const auto state = prefillKVCache(voice, {}, std::nullopt, *condStep, condKeys, *condPrefill, condKeys, true);
    EXPECT_EQ(kvCachePosition(state), 20);
    EXPECT_EQ(recorder.count(), 0u);
}

} // namespace
} // namespace DuzezorEduzu::PocketTtsSynthesizer
