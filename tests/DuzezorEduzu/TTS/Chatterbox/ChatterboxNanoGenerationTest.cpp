#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxGenerationKit.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxReturnedShapes.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace DuzezorEduzu {
namespace {

namespace fixture = test_support::chatterbox;
namespace kit = chatterboxgeneration;

// "hi" becomes "Hi." and two ids ("Hi", "."); with 34 conditioning rows P = 37, and step s samples the
// script's token at position 36 + s.
constexpr int nanoPrefill = 34 + 2 + 1;

fixture::T3Script nanoScript(int prefill, std::vector<int> steps, std::vector<int> alternative = {}) {
    fixture::T3Script script;
    script.a.assign(static_cast<std::size_t>(prefill - 1), 100);
    script.a.insert(script.a.end(), steps.begin(), steps.end());
    if (!alternative.empty()) {
        script.b.assign(static_cast<std::size_t>(prefill - 1), 100);
        script.b.insert(script.b.end(), alternative.begin(), alternative.end());
    }
    return script;
}

ChatterboxNanoSynthesizer::Result nanoSpeak(const ChatterboxNanoModels &models,
                                            float repetitionPenalty = 1.2f, float topP = 0.95f) {
    return ChatterboxNanoSynthesizer(models).synthesize("hi", 0.8f, 1000, topP, repetitionPenalty, 42);
}

class ChatterboxNanoGenerationTest : public testing::Test {
protected:
    test_support::TempFolder folder{"chatterbox-nano-generation"};

    ChatterboxNanoModels models(const fixture::T3Script &script, const std::string &tag = "m") {
        const auto at = folder.path() / tag;
        std::filesystem::create_directories(at);
        return kit::nano(at, script);
    }
};

TEST_F(ChatterboxNanoGenerationTest, TheWindowBoundaryAndTheSilenceTail) {
    auto parts = models(nanoScript(512, {300, 301, 6562})).parts();
    parts.voice = kit::voice(768, 509, 0);
    const ChatterboxNanoModels set(parts);
    test_support::PredictionRecorder recorder;
    const auto result = nanoSpeak(set);
    EXPECT_EQ(recorder.callsOf("NanoPrefill").at(0).inputs.at("input_len")->value(0), 512.0);
    EXPECT_EQ(result.generatedTokens, 3);
    EXPECT_EQ(result.speechTokenCount, 5);
    ASSERT_EQ(result.samples.size(), 2u * 5 * 480);
    // The last three tokens' frames are the silence token's.
    EXPECT_TRUE(
        std::all_of(result.samples.end() - 2880, result.samples.end(), [](float s) { return s == 4299; }));
    EXPECT_EQ(result.samples[960], 301.0f);

    parts.voice = kit::voice(768, 510, 0);
    const ChatterboxNanoModels over(parts);
    try {
        nanoSpeak(over);
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::textTooLong);
        EXPECT_EQ(error.tokens(), 2);
        EXPECT_EQ(error.max(), 1);
    }
}

// The budget is checked after every speech token, before the next prediction.
TEST_F(ChatterboxNanoGenerationTest, TheSpeechBudgetFollowsThePrompt) {
    auto set = models(nanoScript(nanoPrefill, {}));
    struct Case {
        int promptTokens;
        int failingCount;
        int budget;
    };
    for (const auto &c : {Case{150, 348, 347}, Case{497, 1, 0}, Case{498, 1, 0}}) {
        auto parts = set.parts();
        parts.voice = kit::voice(768, 34, c.promptTokens);
        const ChatterboxNanoModels withPrompt(parts);
        test_support::PredictionRecorder recorder;
        try {
            nanoSpeak(withPrompt);
            ADD_FAILURE() << "no error for " << c.promptTokens;
        } catch (const ChatterboxError &error) {
            EXPECT_EQ(error.errorCase(), ChatterboxError::Case::generationTooLong);
            EXPECT_EQ(error.tokens(), c.failingCount) << c.promptTokens;
            EXPECT_EQ(error.max(), c.budget) << c.promptTokens;
        }
        EXPECT_EQ(recorder.callsOf("NanoDecode").size(), static_cast<std::size_t>(c.budget))
            << c.promptTokens;
    }
}

TEST_F(ChatterboxNanoGenerationTest, TheFirstStepPenalisesTheSpeechStartToken) {
    // Step 0 favours 6561 (100) over 200 (90): only the penalty on the start token turns it round.
    auto set = models(nanoScript(nanoPrefill, {6561, 6562}, {200, 6562}));
    test_support::PredictionRecorder recorder;
    const auto result = nanoSpeak(set, 1.2f, 1.0f);
    EXPECT_EQ(result.speechTokenCount, 4);
    EXPECT_EQ(recorder.callsOf("NanoFlow").at(0).inputs.at("tokens")->value(0), 200.0);

    EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { nanoSpeak(set, 1.0f, 1.0f); }),
              "no speech tokens generated");

    auto silent = models(nanoScript(nanoPrefill, {6562}), "silent");
    test_support::PredictionRecorder none;
    EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { nanoSpeak(silent); }),
              "no speech tokens generated");
    EXPECT_TRUE(none.callsOf("NanoDecode").empty());
}

// Every floating output of the four Nano models holding NaN in turn: the first call fails naming that
// output, before a cache, a draw, the flow or the samples carry it on (NaN logits and caches once spoke
// as a success).
TEST_F(ChatterboxNanoGenerationTest, AStageOutputHoldingNaNIsRefusedNamingIt) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    const auto at = folder.path() / "poisoned";
    std::filesystem::create_directories(at);
    const ChatterboxNanoModels sound = kit::nano(at, nanoScript(nanoPrefill, {300, 301, 6562}));
    fixture::writeFlow(at, "NanoFlow", 500);
    fixture::writeVocoder(at, "NanoVocoder", 1000);
    const auto poisonings = test_support::enumerateFloatOutputs(at);
    std::set<std::string> outputs;
    for (const auto &poisoning : poisonings)
        outputs.insert(poisoning.output);
    EXPECT_EQ(outputs, (std::set<std::string>{"audio", "kv_k", "kv_v", "logits", "mel"}));
    for (const auto &poisoning : poisonings) {
        SCOPED_TRACE(poisoning.describe());
        const test_support::PoisonedOutput poisoned(at, poisoning);
        // Only the changed model is loaded again.
        const auto set = kit::nanoReloading(sound, at, poisoning.program.begin()->string());
        EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { nanoSpeak(set); }),
                  "`" + poisoning.output + "` holds nan at index 0");
    }
}

namespace {

// The four Nano models and the sound samples, written and spoken once for a table of returned shapes.
struct NanoShapeTable {
    std::filesystem::path at;
    ChatterboxNanoModels sound;
    std::vector<float> soundSamples;

    // `speakSound` false: every row is to be refused, no sound samples are spoken first.
    NanoShapeTable(const std::filesystem::path &folder, bool speakSound) : at(folder / "misshapen") {
        std::filesystem::create_directories(at);
        sound = kit::nano(at, nanoScript(nanoPrefill, {300, 301, 6562}));
        fixture::writeFlow(at, "NanoFlow", 500);
        fixture::writeVocoder(at, "NanoVocoder", 1000);
        if (speakSound)
            soundSamples = nanoSpeak(sound).samples;
    }

    void expectRefusedByNameOrSound(const std::vector<kit::ChatterboxReturnedRow> &rows) const {
        kit::expectChatterboxRowsRefusedByNameOrSound(at, rows, soundSamples, [&](const auto &model) {
            return nanoSpeak(kit::nanoReloading(sound, at, model.string())).samples;
        });
    }
};

} // namespace

// Audio shorter than the frames asked for, and a mel of another length: the call fails naming the output
// (short audio once came back as speech cut short, a longer mel was read in shifted rows).
TEST_F(ChatterboxNanoGenerationTest, AStageOutputOfAnotherLengthIsRefusedNamingIt) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    using test_support::OutputShapeFault;
    const NanoShapeTable table(folder.path(), false);
    // Ten mel frames asked for, one frame's audio returned.
    table.expectRefusedByNameOrSound(
        {{"NanoVocoder.mlmodelc", "audio", "of one frame",
          [](const std::filesystem::path &model) { test_support::resizeModelOutput(model, "audio", 480); }},
         kit::chatterboxShapeRow("NanoFlow.mlmodelc", "mel", OutputShapeFault::lastAxisOneLong),
         kit::chatterboxShapeRow("NanoFlow.mlmodelc", "mel", OutputShapeFault::lastAxisOneShort)});
}

// Every output the four Nano models describe, returned missing, with an axis more, one value short, one
// long or empty: the call fails naming the output or speaks exactly as before. A real-size synthesis per
// row: a suite of its own, so that it runs as its own entry beside the others.
class ChatterboxNanoGenerationShapeTest : public ChatterboxNanoGenerationTest {};

TEST_F(ChatterboxNanoGenerationShapeTest, EveryStageOutputOfAnotherShapeIsRefusedNamingItOrChangesNothing) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    const NanoShapeTable table(folder.path(), true);
    table.expectRefusedByNameOrSound(kit::chatterboxShapeRows(table.at));
}

} // namespace
} // namespace DuzezorEduzu
