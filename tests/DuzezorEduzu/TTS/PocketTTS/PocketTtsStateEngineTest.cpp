#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThrownText.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Engine = PocketTtsStateEngine;
using StateError = PocketTtsStateEngine::StateError;

constexpr std::size_t engineBuffer = 524288;

// A voice file snapshot of `layers` layers holding `seqLen` positions: keys 0.5, values 0.25.
PocketTtsVoiceCacheSnapshot engineVoice(int layers, int64_t seqLen, int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = seqLen;
    for (int i = 0; i < layers; ++i) {
        std::vector<float> cache(static_cast<std::size_t>(seqLen * 2048), 0.5f);
        std::fill(cache.begin() + seqLen * 1024, cache.end(), 0.25f);
        snapshot.layers.push_back({std::move(cache), offset + i});
    }
    return snapshot;
}

std::vector<float> engineRows(int tokens) {
    std::vector<float> flat(static_cast<std::size_t>(tokens) * 1024);
    std::iota(flat.begin(), flat.end(), 0.0f);
    return flat;
}

// Row-major index of a [1, 512, 16, 64] buffer element position-major: value j of position p.
std::size_t engineWord(int position, int value) {
    return static_cast<std::size_t>(position) * 1024 + static_cast<std::size_t>(value);
}

class PocketTtsStateEngineTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketstate"};

    std::unique_ptr<Engine> engine(const test_support::PocketTtsStateSpec &spec = {}) {
        const auto store = test_support::loadPocketTtsStateStore(folder.path() / "cache", spec);
        return std::make_unique<Engine>(store->stateModels(), spec.layers);
    }
};

TEST_F(PocketTtsStateEngineTest, VoiceFileSnapshotsBecomeHalfPrecisionBuffers) {
    const auto empty = Engine::fp16Snapshot(engineVoice(6, 0, 37), 6);
    ASSERT_EQ(empty.kBuffers.size(), 6u);
    ASSERT_EQ(empty.vBuffers.size(), 6u);
    EXPECT_EQ(empty.position, 37.0f); // the first layer's offset
    for (const auto &buffer : empty.kBuffers)
        EXPECT_EQ(buffer, std::vector<uint16_t>(engineBuffer, 0));

    const auto full = Engine::fp16Snapshot(engineVoice(6, 512, 512), 6);
    EXPECT_EQ(full.kBuffers[5][engineBuffer - 1], platform::coreml::floatToHalf(0.5f));
    EXPECT_EQ(full.vBuffers[5][engineBuffer - 1], platform::coreml::floatToHalf(0.25f));

    const auto three = Engine::fp16Snapshot(engineVoice(6, 3, 3), 6);
    EXPECT_EQ(three.kBuffers[2][engineWord(2, 1023)], platform::coreml::floatToHalf(0.5f));
    EXPECT_EQ(three.kBuffers[2][engineWord(3, 0)], 0u);
    EXPECT_EQ(three.vBuffers[2][engineWord(0, 0)], platform::coreml::floatToHalf(0.25f));

    auto shortLayer = engineVoice(6, 3, 3);
    shortLayer.layers[4].cache.pop_back();
    const std::pair<std::function<void()>, std::string> refused[] = {
        {[] { Engine::fp16Snapshot(engineVoice(6, 513, 0), 6); },
         "voice snapshot seqLen 513 exceeds capacity 512"},
        {[] { Engine::fp16Snapshot(engineVoice(6, 10, 0), 24); },
         "voice snapshot layer count 6 != model layer count 24"},
        {[&] { Engine::fp16Snapshot(shortLayer, 6); },
         "voice snapshot layer 4 has 6143 floats, expected 6144"},
    };
    for (const auto &[call, text] : refused)
        EXPECT_EQ(test_support::thrownText(call), "Processing failed: " + text);
}

TEST_F(PocketTtsStateEngineTest, BuffersWithPaddedStridesAreWalkedInLogicalOrder) {
    const std::pair<std::vector<int64_t>, std::vector<int64_t>> layouts[] = {
        {{1, 2, 3, 4}, {24, 12, 4, 1}},
        {{2, 2}, {2, 1}},
        {{5}, {1}},
    };
    for (const auto &[shape, strides] : layouts)
        EXPECT_TRUE(Engine::isContiguous(shape, strides));
    EXPECT_FALSE(Engine::isContiguous({1, 2, 3, 4}, {48, 24, 8, 1})); // rows padded to 8
    EXPECT_FALSE(Engine::isContiguous({1, 2, 3, 4}, {24, 12, 4}));
    EXPECT_FALSE(Engine::isContiguous({2, 2}, {1, 2})); // column-major

    // Rows of 4 padded to 8, planes of 3 rows padded to 32: the padding must stay untouched.
    std::vector<uint16_t> storage(64, 0xFFFF);
    MLMultiArray padded(storage.data(), {1, 2, 3, 4}, MLMultiArrayDataType::Float16, {64, 32, 8, 1});
    std::vector<uint16_t> words(24);
    std::iota(words.begin(), words.end(), uint16_t{100});
    Engine::writeWords(padded, words, "k_cache0");
    for (int64_t k = 0; k < 24; ++k)
        EXPECT_EQ(storage[static_cast<std::size_t>(padded.offsetOf(k))], words[static_cast<std::size_t>(k)]);
    EXPECT_EQ(storage[4], 0xFFFF);
    EXPECT_EQ(storage[30], 0xFFFF);
    EXPECT_EQ(Engine::readWords(padded, "k_cache0"), words);

    std::vector<int64_t> offsets;
    Engine::stridedVisit({1, 2, 3, 4}, {64, 32, 8, 1}, [&](int64_t logical, int64_t offset) {
        EXPECT_EQ(logical, static_cast<int64_t>(offsets.size()));
        offsets.push_back(offset);
    });
    ASSERT_EQ(offsets.size(), 24u);
    EXPECT_EQ(offsets[3], 3);
    EXPECT_EQ(offsets[4], 8);
    EXPECT_EQ(offsets[12], 32);
    EXPECT_EQ(offsets[23], 32 + 16 + 3);

    // A padded buffer that is not four-dimensional has no known walk.
    std::vector<uint16_t> flat(16, 0);
    MLMultiArray twoD(flat.data(), {2, 4}, MLMultiArrayDataType::Float16, {8, 1});
    try {
        Engine::writeWords(twoD, std::vector<uint16_t>(8, 1), "v_cache3");
        ADD_FAILURE() << "a two-dimensional padded buffer was written";
    } catch (const StateError &error) {
        EXPECT_EQ(error.errorCase(), StateError::Case::unsupportedStateLayout);
        EXPECT_EQ(error.name(), "v_cache3");
    }
}

TEST_F(PocketTtsStateEngineTest, BuffersOfAnotherTypeOrSizeAreRefusedTypeFirst) {
    MLMultiArray floats({2, 3}, MLMultiArrayDataType::Float32);
    MLMultiArray halves({2, 3}, MLMultiArrayDataType::Float16);
    try {
        Engine::validateBuffer(floats, "k_cache1", 7); // the count is wrong too
        ADD_FAILURE();
    } catch (const StateError &error) {
        EXPECT_EQ(error.errorCase(), StateError::Case::unsupportedStateLayout);
        EXPECT_EQ(error.name(), "k_cache1");
    }
    try {
        Engine::validateBuffer(halves, "v_cache2", 7);
        ADD_FAILURE();
    } catch (const StateError &error) {
        EXPECT_EQ(error.errorCase(), StateError::Case::stateBufferMismatch);
        EXPECT_EQ(error.name(), "v_cache2");
        EXPECT_EQ(error.expected(), 7);
        EXPECT_EQ(error.actual(), 6);
    }
    EXPECT_NO_THROW(Engine::validateBuffer(halves, "v_cache2", 6));

    halves.setValue(1, 1.5);
    floats.setValue(1, 2.5);
    EXPECT_EQ(Engine::readFloats(halves, 2), (std::vector<float>{0.0f, 1.5f}));
    EXPECT_EQ(Engine::readFloats(floats, 2), (std::vector<float>{0.0f, 2.5f}));

    // Through the model state: a cache of fp32, or of 256 positions, is refused on the first write.
    test_support::PocketTtsStateSpec fp32State;
    fp32State.stateDtype = "fp32";
    auto wrongType = engine(fp32State);
    try {
        wrongType->resetToZero();
        ADD_FAILURE();
    } catch (const StateError &error) {
        EXPECT_EQ(error.errorCase(), StateError::Case::unsupportedStateLayout);
        EXPECT_EQ(error.name(), "k_cache0");
    }
    test_support::PocketTtsStateSpec shortState;
    shortState.stateShape = {1, 256, 16, 64};
    auto wrongSize = engine(shortState);
    try {
        wrongSize->reset(Engine::fp16Snapshot(engineVoice(6, 0, 4), 6));
        ADD_FAILURE();
    } catch (const StateError &error) {
        EXPECT_EQ(error.errorCase(), StateError::Case::stateBufferMismatch);
        EXPECT_EQ(error.expected(), 524288);
        EXPECT_EQ(error.actual(), 262144);
    }
    EXPECT_EQ(wrongSize->position(), 0.0f); // a failed reset keeps the position
}

TEST_F(PocketTtsStateEngineTest, PrefillRunsWindowsOf256AndTakesTheModelsPositionWhenReported) {
    auto plain = engine();
    test_support::PredictionRecorder recorder;
    plain->prefill(engineRows(300), 300);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].inputs.at("valid_len")->value(0), 256.0);
    EXPECT_EQ(calls[1].inputs.at("valid_len")->value(0), 44.0);
    EXPECT_EQ(calls[0].inputs.at("position")->value(0), 0.0);
    EXPECT_EQ(calls[1].inputs.at("position")->value(0), 256.0);
    EXPECT_EQ(plain->position(), 300.0f);

    // The model's prefill added every window's length to v_cache0; the snapshot sees it.
    const auto snapshot = plain->captureSnapshot();
    EXPECT_EQ(snapshot.position, 300.0f);
    EXPECT_EQ(snapshot.vBuffers[0][engineWord(511, 1023)], platform::coreml::floatToHalf(300.0f));
    EXPECT_EQ(snapshot.kBuffers[0], std::vector<uint16_t>(engineBuffer, 0));
    EXPECT_EQ(snapshot.vBuffers[1], std::vector<uint16_t>(engineBuffer, 0));

    // Nothing happens for no tokens; too few rows or no room are refused before any call.
    recorder.clear();
    plain->prefill({}, 0);
    EXPECT_EQ(test_support::thrownText([&] { plain->prefill(engineRows(2), 3); }),
              "Processing failed: PocketTTS prefill conditioning has 2048 values, expected at least 3072");
    EXPECT_EQ(
        test_support::thrownText([&] { plain->prefill(engineRows(213), 213); }),
        "Processing failed: PocketTTS KV cache capacity exceeded: position 300, requested 213 additional "
        "position(s), capacity 512");
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(plain->position(), 300.0f);

    test_support::PocketTtsStateSpec reporting;
    reporting.reportsNewPosition = true;
    reporting.newPositionExtra = 7;
    auto reported = engine(reporting);
    reported->prefill(engineRows(300), 300);
    EXPECT_EQ(reported->position(), 314.0f); // (0 + 256 + 7) + 44 + 7

    // A reported position outside the cache is refused before the next window is written there.
    for (const auto &[extra, text] : std::vector<std::pair<double, std::string>>{
             {300, "position 556, requested 44"}, {-300, "position -44, requested 44"}}) {
        reporting.newPositionExtra = extra;
        auto wild = engine(reporting);
        recorder.clear();
        EXPECT_EQ(test_support::thrownText([&] { wild->prefill(engineRows(300), 300); }),
                  "Processing failed: PocketTTS KV cache capacity exceeded: " + text +
                      " additional position(s), capacity 512");
        EXPECT_EQ(recorder.count(), 1u) << extra;
    }
}

TEST_F(PocketTtsStateEngineTest, ResetWritesTheVoiceAndResetToZeroClearsIt) {
    auto state = engine();
    const auto voice = Engine::fp16Snapshot(engineVoice(6, 4, 4), 6);
    state->reset(voice);
    EXPECT_EQ(state->position(), 4.0f);
    const auto captured = state->captureSnapshot();
    EXPECT_EQ(captured.kBuffers, voice.kBuffers);
    EXPECT_EQ(captured.vBuffers, voice.vBuffers);

    state->prefill(engineRows(2), 2);
    EXPECT_EQ(state->generateFrame(std::vector<float>(32, 0), std::vector<float>(32, 0)).latent[0],
              6.0f + 2.25f);
    state->reset(voice); // the text is gone again
    EXPECT_EQ(state->generateFrame(std::vector<float>(32, 0), std::vector<float>(32, 0)).latent[0],
              4.0f + 0.25f);

    state->resetToZero();
    EXPECT_EQ(state->position(), 0.0f);
    const auto zero = state->captureSnapshot();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(zero.kBuffers[static_cast<std::size_t>(i)], std::vector<uint16_t>(engineBuffer, 0));
        EXPECT_EQ(zero.vBuffers[static_cast<std::size_t>(i)], std::vector<uint16_t>(engineBuffer, 0));
    }
}

TEST_F(PocketTtsStateEngineTest, ResetToVoiceWritesWhatTheHalfPrecisionSnapshotWould) {
    auto state = engine();
    for (const int64_t seqLen : {0, 4, 512}) {
        state->resetToZero();
        state->prefill(engineRows(3), 3); // text left in the state must go
        const auto voice = engineVoice(6, seqLen, seqLen);
        state->resetToVoice(voice);
        EXPECT_EQ(state->position(), static_cast<float>(seqLen));
        const auto written = state->captureSnapshot();
        const auto expected = Engine::fp16Snapshot(voice, 6);
        EXPECT_EQ(written.kBuffers, expected.kBuffers) << seqLen;
        EXPECT_EQ(written.vBuffers, expected.vBuffers) << seqLen;
    }

    // A voice that does not fit is refused whole: nothing written, the position kept.
    auto shortLayer = engineVoice(6, 3, 3);
    shortLayer.layers[5].cache.pop_back();
    const auto before = state->captureSnapshot();
    EXPECT_EQ(test_support::thrownText([&] { state->resetToVoice(shortLayer); }),
              "Processing failed: voice snapshot layer 5 has 6143 floats, expected 6144");
    EXPECT_EQ(state->captureSnapshot().kBuffers, before.kBuffers);
    EXPECT_EQ(state->position(), 512.0f);

    test_support::PocketTtsStateSpec shortState;
    shortState.stateShape = {1, 256, 16, 64};
    auto wrongSize = engine(shortState);
    try {
        wrongSize->resetToVoice(engineVoice(6, 0, 4));
        ADD_FAILURE();
    } catch (const StateError &error) {
        EXPECT_EQ(error.errorCase(), StateError::Case::stateBufferMismatch);
        EXPECT_EQ(error.expected(), 524288);
        EXPECT_EQ(error.actual(), 262144);
    }
    EXPECT_EQ(wrongSize->position(), 0.0f);
}

TEST_F(PocketTtsStateEngineTest, GenerateFrameReadsLatentAndEndLogitAndAdvancesByOne) {
    test_support::PocketTtsStateSpec spec;
    spec.eosBias = -10;
    spec.latentDtype = "fp16";
    auto state = engine(spec);
    test_support::PredictionRecorder recorder;
    std::vector<float> noise(32);
    std::iota(noise.begin(), noise.end(), 0.5f);
    const auto frame = state->generateFrame(std::vector<float>(32, 1.0f), noise);
    ASSERT_EQ(frame.latent.size(), 32u);
    EXPECT_EQ(frame.latent[0], 0.5f);
    EXPECT_EQ(frame.latent[31], 31.5f);
    EXPECT_EQ(frame.eosLogit, -10.0f);
    EXPECT_EQ(state->position(), 1.0f);
    EXPECT_EQ(state->generateFrame(std::vector<float>(32, 1.0f), noise).eosLogit, -9.0f);
    EXPECT_EQ(recorder.calls().at(1).inputs.at("position")->value(0), 1.0);
    EXPECT_EQ(recorder.calls().at(1).inputs.at("sequence")->shape(), (std::vector<int64_t>{1, 1, 32}));

    // Short inputs are refused before the model runs.
    recorder.clear();
    EXPECT_EQ(test_support::thrownText([&] { state->generateFrame(std::vector<float>(31), noise); }),
              "Processing failed: PocketTTS sequence has 31 values, expected at least 32");
    EXPECT_EQ(test_support::thrownText([&] { state->generateFrame(noise, {}); }),
              "Processing failed: PocketTTS noise has 0 values, expected at least 32");
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(state->position(), 2.0f);
}

TEST_F(PocketTtsStateEngineTest, AnIncompleteGenerateResultNamesTheMissingOutput) {
    const std::pair<bool, std::string> cases[] = {{false, "latent_final"}, {true, "is_eos"}};
    for (const auto &[writesLatent, missing] : cases) {
        test_support::PocketTtsStateSpec spec;
        spec.writesLatent = writesLatent;
        spec.writesEos = !writesLatent;
        auto state = engine(spec);
        try {
            state->generateFrame(std::vector<float>(32), std::vector<float>(32));
            ADD_FAILURE() << missing;
        } catch (const StateError &error) {
            EXPECT_EQ(error.errorCase(), StateError::Case::missingOutput);
            EXPECT_EQ(error.name(), missing);
        }
        EXPECT_EQ(state->position(), 0.0f);
    }
}

TEST_F(PocketTtsStateEngineTest, AFrameWhoseEndLogitIsNotANumberIsRefusedNamingIt) {
    test_support::PocketTtsStateSpec spec;
    spec.eosBias = std::numeric_limits<double>::quiet_NaN();
    auto state = engine(spec);
    EXPECT_EQ(test_support::thrownText(
                  [&] { state->generateFrame(std::vector<float>(32), std::vector<float>(32)); }),
              "Processing failed: PocketTTS generate: `is_eos` holds nan at index 0");
    EXPECT_EQ(state->position(), 0.0f);
}

TEST_F(PocketTtsStateEngineTest, AFullCacheRefusesTheNextFrame) {
    auto state = engine();
    state->reset(Engine::fp16Snapshot(engineVoice(6, 0, 511), 6));
    EXPECT_NO_THROW(state->generateFrame(std::vector<float>(32), std::vector<float>(32)));
    EXPECT_EQ(test_support::thrownText(
                  [&] { state->generateFrame(std::vector<float>(32), std::vector<float>(32)); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional "
              "position(s), capacity 512");
}

} // namespace
} // namespace DuzezorEduzu
