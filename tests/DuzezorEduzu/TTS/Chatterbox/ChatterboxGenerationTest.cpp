#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxGenerationKit.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxReturnedShapes.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <set>

namespace DuzezorEduzu {
namespace {

namespace fixture = test_support::chatterbox;
namespace kit = chatterboxgeneration;
using platform::coreml::MLMultiArray;

// "hi" becomes "Hi." and then 255, [en], hi, ".", 0: five text ids. With the kit's 34 conditioning
// rows the prefill holds P = 41 positions, and step s samples the script's token at position 40 + s.
constexpr int generationTextIds = 5;

// A script whose step 0 falls on position `prefill` - 1.
fixture::T3Script generationScript(int prefill, std::vector<int> steps, std::vector<int> alternative = {}) {
    fixture::T3Script script;
    script.a.assign(static_cast<std::size_t>(prefill - 1), 100);
    script.a.insert(script.a.end(), steps.begin(), steps.end());
    if (!alternative.empty()) {
        script.b.assign(static_cast<std::size_t>(prefill - 1), 100);
        script.b.insert(script.b.end(), alternative.begin(), alternative.end());
    }
    return script;
}

// The standard settings of the family.
ChatterboxSynthesizer::Result multilingualSpeak(const ChatterboxModels &models,
                                                const std::string &language = "en", float cfgWeight = 0.5f,
                                                uint64_t seed = 42, float temperature = 0.8f,
                                                float repetitionPenalty = 2.0f) {
    return ChatterboxSynthesizer(models).synthesize("hi", language, cfgWeight, temperature, repetitionPenalty,
                                                    0.05f, 1.0f, seed);
}

std::vector<int32_t> generationInts(const MLMultiArray &array) {
    std::vector<int32_t> values(static_cast<std::size_t>(array.count()));
    for (int64_t i = 0; i < array.count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<int32_t>(array.value(i));
    return values;
}

// The flow's token input, up to the first zero after `count` tokens.
std::vector<int32_t> generationFlowTokens(const test_support::PredictionRecorder &recorder,
                                          std::size_t count) {
    const auto calls = recorder.callsOf("Flow");
    if (calls.size() != 1)
        return {};
    auto tokens = generationInts(*calls[0].inputs.at("tokens"));
    tokens.resize(count);
    return tokens;
}

// The Gaussian stream of the flow and vocoder stages, written out plainly.
float referenceGaussian(SplitMix64 &rng) {
    const double u1 = rng.uniform53();
    const double u2 = rng.uniform53();
    return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) *
                              std::cos(2.0 * std::numbers::pi * u2));
}

class ChatterboxGenerationTest : public testing::Test {
protected:
    test_support::TempFolder folder{"chatterbox-generation"};
    int prefill = 34 + generationTextIds + 2;

    ChatterboxModels models(const fixture::T3Script &script, const std::string &tag = "m") {
        const auto at = folder.path() / tag;
        std::filesystem::create_directories(at);
        return kit::multilingual(at, script);
    }
};

TEST_F(ChatterboxGenerationTest, LanguageCodeAndTheTextBudget) {
    // Conditioning of 249 rows leaves exactly the 5 text ids and the two speech-start positions.
    auto set = models(generationScript(256, {300, 6562}));
    ChatterboxModels boundary = set;
    boundary.voice = kit::voice(1024, 249, 0);
    test_support::PredictionRecorder recorder;
    const auto result = multilingualSpeak(boundary, "EN");
    EXPECT_EQ(recorder.callsOf("Prefill").at(0).inputs.count("input_len"), 1u);
    EXPECT_EQ(generationInts(*recorder.callsOf("Prefill").at(0).inputs.at("input_len")),
              std::vector<int32_t>{256});
    EXPECT_EQ(result.speechTokenCount, 1);
    EXPECT_EQ(result.generatedTokens, 2);
    EXPECT_EQ(result.samples.size(), 960u);

    ChatterboxModels over = set;
    over.voice = kit::voice(1024, 250, 0);
    try {
        multilingualSpeak(over);
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::textTooLong);
        EXPECT_EQ(error.tokens(), 5);
        EXPECT_EQ(error.max(), 4);
    }
    EXPECT_EQ(
        chatterboxFailure(ChatterboxError::Case::unsupportedLanguage, [&] { multilingualSpeak(set, "ZH"); }),
        "zh");
}

TEST_F(ChatterboxGenerationTest, OnlySpeechTokensReachTheFlowAndThePromptIsDropped) {
    auto set = models(generationScript(prefill, {100, 6561, 200, 6563, 300, 6562}));
    set.voice = kit::voice(1024, 34, 2);
    test_support::PredictionRecorder recorder;
    const auto result = multilingualSpeak(set);
    EXPECT_EQ(result.generatedTokens, 6);
    EXPECT_EQ(result.speechTokenCount, 3);
    EXPECT_EQ(recorder.callsOf("Decode").size(), 5u);
    EXPECT_EQ(generationFlowTokens(recorder, 6), (std::vector<int32_t>{7, 7, 100, 200, 300, 0}));
    const auto flow = recorder.callsOf("Flow").at(0);
    EXPECT_EQ(generationInts(*flow.inputs.at("token_len")), std::vector<int32_t>{5});
    EXPECT_EQ(generationInts(*flow.inputs.at("prompt_len")), std::vector<int32_t>{2});
    // The vocoder's mel starts at the first generated frame: the prompt's four frames are gone.
    const auto mel = recorder.callsOf("Vocoder").at(0).inputs.at("mel")->toFloatVector();
    EXPECT_EQ(std::vector<float>(mel.begin(), mel.begin() + 7),
              (std::vector<float>{100, 100, 200, 200, 300, 300, 0}));
    ASSERT_EQ(result.samples.size(), 6u * 480);
    EXPECT_EQ(result.samples[959], 100.0f);
    EXPECT_EQ(result.samples[1000], 200.0f);
    EXPECT_EQ(result.samples[2879], 300.0f);

    // An end token at step 0: nothing to speak, and no decode prediction was made.
    auto silent = models(generationScript(prefill, {6562}), "silent");
    test_support::PredictionRecorder none;
    EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { multilingualSpeak(silent); }),
              "no speech tokens generated");
    EXPECT_EQ(none.callsOf("Decode").size(), 0u);
}

TEST_F(ChatterboxGenerationTest, WithoutAnEndTokenTheLoopRunsItsStepsAndTheFlowBudgetRefuses) {
    auto set = models(generationScript(prefill, {}));
    set.voice = kit::voice(1024, 34, 2);
    const int steps = std::min(1023 - prefill, 1000);
    test_support::PredictionRecorder recorder;
    try {
        multilingualSpeak(set);
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::generationTooLong);
        EXPECT_EQ(error.tokens(), steps);
        EXPECT_EQ(error.max(), 498);
    }
    EXPECT_EQ(recorder.callsOf("Decode").size(), static_cast<std::size_t>(steps));
    EXPECT_TRUE(recorder.callsOf("Flow").empty());
}

TEST_F(ChatterboxGenerationTest, FlowNoisePhasesFadeAndTrimFollowTheSeed) {
    std::vector<int> steps;
    for (int i = 0; i < 250; ++i)
        steps.push_back(1000 + i);
    steps.push_back(6562);
    auto set = models(generationScript(prefill, steps));
    test_support::PredictionRecorder recorder(5'000'000);
    const uint64_t seed = 7;
    const auto result = multilingualSpeak(set, "en", 0.5f, seed);

    EXPECT_EQ(result.speechTokenCount, 250);
    ASSERT_EQ(result.samples.size(), 240000u);
    const auto flow = recorder.callsOf("Flow").at(0);
    EXPECT_EQ(generationInts(*flow.inputs.at("token_len")), std::vector<int32_t>{250});

    // One sampler draw per token (251), then z row by row over frames 0...499, then 8 phases, then noise.
    SplitMix64 rng(seed);
    for (int i = 0; i < 251; ++i)
        rng.next();
    const auto z = flow.inputs.at("z")->toFloatVector();
    bool zMatches = true;
    for (int row = 0; row < 80; ++row)
        for (int frame = 0; frame < 1000; ++frame) {
            const float expected = frame < 500 ? referenceGaussian(rng) : 0.0f;
            zMatches = zMatches && z[static_cast<std::size_t>(row * 1000 + frame)] == expected;
        }
    EXPECT_TRUE(zMatches);
    const auto vocoder = recorder.callsOf("Vocoder").at(0);
    const auto phases = vocoder.inputs.at("phase_vec")->toFloatVector();
    EXPECT_EQ(phases[0], 0.0f);
    for (int h = 1; h < 9; ++h) {
        const auto u = static_cast<float>(rng.uniform53());
        EXPECT_EQ(phases[static_cast<std::size_t>(h)], u * 2.0f * 3.1415925f - 3.1415925f) << h;
    }
    const auto noise = vocoder.inputs.at("noise")->toFloatVector();
    ASSERT_EQ(noise.size(), 9u * 480000);
    EXPECT_EQ(noise[0], referenceGaussian(rng));
    EXPECT_EQ(noise[1], referenceGaussian(rng));

    // Frame 0 is silent, frame 1 fades in from exactly 0 to exactly 1.
    EXPECT_TRUE(
        std::all_of(result.samples.begin(), result.samples.begin() + 480, [](float s) { return s == 0; }));
    EXPECT_EQ(result.samples[480], 0.0f);
    EXPECT_EQ(result.samples[959], 1000.0f);
    EXPECT_GT(result.samples[700], 0.0f);
    EXPECT_LT(result.samples[700], 1000.0f);
    EXPECT_EQ(result.samples[960], 1001.0f);
    EXPECT_EQ(result.samples.back(), 1249.0f);

    // A vocoder that answers fewer samples than the frames ask for would return the speech cut short.
    set.vocoder = kit::load(fixture::writeVocoder(folder.path(), "ShortVocoder", 1000, 100000));
    EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { multilingualSpeak(set); }),
              "`audio` holds 100000 samples, expected at least 240000 for 500 mel frames");
}

TEST_F(ChatterboxGenerationTest, GuidanceWeightAndSeed) {
    // The conditioned row favours script B by 90 on top of A's 100 in both rows: guidance picks B,
    // the plain conditioned row picks A.
    auto set = models(generationScript(prefill, {100, 101, 102, 6562}, {200, 201, 202, 6562}));
    for (const auto &[weight, expected] : {std::pair{0.0f, std::vector<int32_t>{100, 101, 102}},
                                           std::pair{0.5f, std::vector<int32_t>{200, 201, 202}}}) {
        test_support::PredictionRecorder recorder;
        multilingualSpeak(set, "en", weight);
        EXPECT_EQ(generationFlowTokens(recorder, 3), expected) << weight;
    }

    // At temperature 4.5 the end token (B) stays a one-in-ten chance at every step: the seed alone
    // decides the tokens.
    fixture::T3Script coin = generationScript(prefill, {});
    coin.b.assign(1024, 6562);
    auto random = models(coin, "random");
    const auto run = [&](uint64_t seed) {
        test_support::PredictionRecorder recorder;
        std::string outcome;
        try {
            const auto result = multilingualSpeak(random, "en", 0.0f, seed, 4.5f, 1.0f);
            for (const int32_t token :
                 generationFlowTokens(recorder, static_cast<std::size_t>(result.speechTokenCount)))
                outcome += std::to_string(token) + " ";
        } catch (const ChatterboxError &error) {
            outcome = error.what();
        }
        return outcome;
    };
    const auto first = run(11);
    EXPECT_EQ(run(11), first);
    EXPECT_NE(run(12), first);
}

TEST_F(ChatterboxGenerationTest, AShortKeyCacheIsRefusedByName) {
    auto set = models(generationScript(prefill, {100, 6562}));
    auto shape = fixture::T3Shape::multilingual();
    shape.cacheShape = {29, 2, 16, 1024, 64};
    set.prefill = kit::load(
        fixture::writePrefill(folder.path(), "ShortPrefill", shape, generationScript(prefill, {100, 6562})));
    EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { multilingualSpeak(set); }),
              "`kv_k` holds 60817408 values, expected 62914560");
}

TEST_F(ChatterboxGenerationTest, SettingsNoTokenCanBeDrawnWithAreRefusedBeforeThePrefill) {
    // With any of these every sampling weight is NaN or 0: token 0 came out at every step until the
    // step limit, and the call ended in a misleading generationTooLong.
    const auto set = models(generationScript(prefill, {100, 6562}));
    std::filesystem::create_directories(folder.path() / "nano");
    const auto nano = kit::nano(folder.path() / "nano", generationScript(prefill, {100, 6562}));
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::function<void()> speak;
        std::string message;
    };
    const auto multilingual = [&](float cfg, float temperature, float penalty, float minP, float topP) {
        return [=, &set] {
            ChatterboxSynthesizer(set).synthesize("hi", "en", cfg, temperature, penalty, minP, topP, 1);
        };
    };
    const auto small = [&](float temperature, float topP, float penalty) {
        return [=, &nano] {
            ChatterboxNanoSynthesizer(nano).synthesize("hi", temperature, 1000, topP, penalty, 1);
        };
    };
    const Case cases[] = {
        {multilingual(nan, 0.8f, 2, 0.05f, 1), "cfgWeight nan is not a finite number"},
        {multilingual(0.5f, nan, 2, 0.05f, 1), "temperature nan is not a finite number"},
        {multilingual(0.5f, inf, 2, 0.05f, 1), "temperature inf is not a finite number"},
        {multilingual(0.5f, 0.8f, 0, 0.05f, 1), "repetitionPenalty 0 is not above 0"},
        {multilingual(0.5f, 0.8f, -2, 0.05f, 1), "repetitionPenalty -2 is not above 0"},
        {multilingual(0.5f, 0.8f, nan, 0.05f, 1), "repetitionPenalty nan is not a finite number"},
        {multilingual(0.5f, 0.8f, 2, 1.5f, 1), "minP 1.5 is above 1"},
        {multilingual(0.5f, 0.8f, 2, nan, 1), "minP nan is not a finite number"},
        {multilingual(0.5f, 0.8f, 2, 0.05f, -inf), "topP -inf is not a finite number"},
        {small(nan, 0.95f, 1.2f), "temperature nan is not a finite number"},
        {small(0.8f, nan, 1.2f), "topP nan is not a finite number"},
        {small(0.8f, 0.95f, 0), "repetitionPenalty 0 is not above 0"},
    };
    test_support::PredictionRecorder recorder;
    for (const auto &c : cases)
        EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, c.speak), c.message);
    EXPECT_TRUE(recorder.callsOf("Prefill").empty());
    EXPECT_TRUE(recorder.callsOf("NanoPrefill").empty());
    // The edges that still leave a token are kept: temperature 0 is greedy, minP 1 keeps the best.
    EXPECT_EQ(ChatterboxSynthesizer(set).synthesize("hi", "en", 0.5f, 0, 2, 1, 0, 1).speechTokenCount, 1);
}

// The attention output, which only this road reads, holding NaN: the first call fails naming it (it once
// spoke as a success). The Nano road's table holds the outputs both roads read through the same check.
TEST_F(ChatterboxGenerationTest, AStageOutputHoldingNaNIsRefusedNamingIt) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    const auto at = folder.path() / "poisoned";
    std::filesystem::create_directories(at);
    const ChatterboxModels sound = kit::multilingual(at, generationScript(prefill, {100, 200, 6562}));
    fixture::writeFlow(at, "Flow", 500);
    fixture::writeVocoder(at, "Vocoder", 1000);
    const auto poisonings = test_support::enumerateFloatOutputs(at);
    std::set<std::string> outputs;
    for (const auto &poisoning : poisonings)
        outputs.insert(poisoning.output);
    EXPECT_EQ(outputs, (std::set<std::string>{"align_attn", "audio", "kv_k", "kv_v", "logits", "mel"}));
    for (const auto &poisoning : poisonings) {
        if (poisoning.output != "align_attn")
            continue;
        SCOPED_TRACE(poisoning.describe());
        const test_support::PoisonedOutput poisoned(at, poisoning);
        // Only the changed model is loaded again.
        const auto set = kit::multilingualReloading(sound, at, poisoning.program.begin()->string());
        EXPECT_EQ(chatterboxFailure(ChatterboxError::Case::processingFailed, [&] { multilingualSpeak(set); }),
                  "`" + poisoning.output + "` holds nan at index 0");
    }
}

// The T3 outputs of this road (its logits hold the guided pair, its attention only it reads) returned in
// every wrong shape: the call fails naming the output or speaks exactly as before (logits or caches one
// value long were read in another layout, the pair shifted by one). The flow and vocoder rows are the
// Nano road's: one code reads both. A real-size prefill per row: a suite of its own, so that it runs as
// its own entry beside the others.
class ChatterboxGenerationShapeTest : public ChatterboxGenerationTest {};

TEST_F(ChatterboxGenerationShapeTest, EveryT3OutputOfAnotherShapeIsRefusedNamingItOrChangesNothing) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    const auto at = folder.path() / "misshapen";
    std::filesystem::create_directories(at);
    const ChatterboxModels sound = kit::multilingual(at, generationScript(prefill, {100, 200, 6562}));
    kit::expectChatterboxRowsRefusedByNameOrSound(
        at, kit::chatterboxShapeRows(at), multilingualSpeak(sound).samples, [&](const auto &model) {
            return multilingualSpeak(kit::multilingualReloading(sound, at, model.string())).samples;
        });
}

} // namespace
} // namespace DuzezorEduzu
