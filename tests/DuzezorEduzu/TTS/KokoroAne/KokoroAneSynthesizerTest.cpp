#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "KokoroAneTestHub.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/FloatBits.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ProgramNumberMutation.h"
#include "tests/support/SameModelInputs.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModel;

// The seven stages with the real feature names and element types; the duration predictor looks each
// id up in a table, and the alignment stage makes one frame per predicted duration unit.
class KokoroAneSynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"kokoro-chain"};
    std::vector<float> styleS = std::vector<float>(128, 0.25f);
    std::vector<float> styleTimbre = std::vector<float>(128, -0.5f);
    std::map<KokoroAneStage, int> calls;

    std::map<KokoroAneStage, std::shared_ptr<MLModel>> load(const std::vector<double> &durations,
                                                            const std::string &name = "stages") {
        testsupport::kokorov3::StageOptions options;
        options.durations = durations;
        return load(options, name);
    }
    std::map<KokoroAneStage, std::shared_ptr<MLModel>> load(testsupport::kokorov3::StageOptions options,
                                                            const std::string &name) {
        test_support::KokoroHubFixture::writeStageBundles(folder.path() / name, true, options);
        std::map<KokoroAneStage, std::shared_ptr<MLModel>> models;
        for (KokoroAneStage stage : allKokoroAneStageCases)
            models[stage] = MLModel::load(folder.path() / name / bundleName(stage));
        return models;
    }
    KokoroAneSynthesizer::StageModels source(const std::map<KokoroAneStage, std::shared_ptr<MLModel>> &models,
                                             std::set<KokoroAneStage> missing = {}) {
        return [this, models, missing](KokoroAneStage stage) {
            ++calls[stage];
            if (missing.count(stage))
                throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
            return models.at(stage);
        };
    }
    static std::vector<double> table(std::map<int, double> values) {
        std::vector<double> durations(178, 1.0);
        for (const auto &[id, value] : values)
            durations[static_cast<std::size_t>(id)] = value;
        return durations;
    }
};

TEST_F(KokoroAneSynthesizerTest, ASuccessfulRunFillsTheResult) {
    const auto models = load(table({{1, 2.0}, {2, 3.4}}));
    const std::vector<int32_t> ids{0, 1, 2, 0};
    const auto result = KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, source(models), {});
    EXPECT_EQ(result.predictedDurations, (std::vector<int32_t>{1, 2, 3, 1}));
    EXPECT_EQ(result.acousticFrames, 7);
    // The stand-in vocoder makes 600 samples per frame: the audio follows the alignment's frames.
    EXPECT_EQ(result.samples.size(), 600u * 7u);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 4);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_FALSE(result.usedFastVocoder);
    EXPECT_EQ(result.phonemes, "");
    EXPECT_EQ(result.normalizedText, std::nullopt);
    for (double stage :
         {result.timings.albert, result.timings.postAlbert, result.timings.alignment, result.timings.prosody,
          result.timings.noise, result.timings.vocoder, result.timings.tail})
        EXPECT_GT(stage, 0.0);
    EXPECT_EQ(result.timings.nativeSource, 0.0);
    EXPECT_EQ(result.timings.decoder, 0.0);
    EXPECT_EQ(result.timings.generator, 0.0);
}

TEST_F(KokoroAneSynthesizerTest, StyleLengthsAreCheckedBeforeAnyModelRuns) {
    const std::vector<int32_t> ids{0, 1, 0};
    const std::vector<float> short127(127, 0.1f), long256(256, 0.1f);
    const auto noModels = source({});
    auto error = kokoro_test::kokoroErrorOf(
        [&] { KokoroAneSynthesizer::synthesize(ids, short127, styleTimbre, 1, noModels, {}); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::invalidVoicePack);
    EXPECT_EQ(error.text(), "style_s must be length 128, got 127");
    error = kokoro_test::kokoroErrorOf(
        [&] { KokoroAneSynthesizer::synthesize(ids, styleS, long256, 1, noModels, {}); });
    EXPECT_EQ(error.text(), "style_timbre must be length 128, got 256");

    // A speed the half-precision input cannot hold as a positive number.
    const float inf = std::numeric_limits<float>::infinity();
    struct SpeedCase {
        float speed;
        const char *text;
    };
    for (const SpeedCase c :
         {SpeedCase{std::numeric_limits<float>::quiet_NaN(), "nan"}, SpeedCase{inf, "inf"},
          SpeedCase{-inf, "-inf"}, SpeedCase{0.0f, "0"}, SpeedCase{-1.0f, "-1"}, SpeedCase{1e6f, "1e+06"}}) {
        error = kokoro_test::kokoroErrorOf(
            [&] { KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, c.speed, noModels, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed) << c.text;
        EXPECT_EQ(error.text(), std::string("KokoroAneSynthesizer: speed is ") + c.text +
                                    "; it must be from 5.960464477539063e-08 to 65504");
    }

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1, noModels, stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(calls.empty());
}

// A style value that is no half-precision number would make every sample NaN, and the chain would
// return that as audio: it is refused before any model runs, naming where it lies.
TEST_F(KokoroAneSynthesizerTest, StyleValuesThatAreNoHalfPrecisionNumbersAreRefused) {
    testsupport::kokorov3::StageOptions options;
    options.audioFollowsStyle = true;
    const auto models = load(options, "style");
    const std::vector<int32_t> ids{0, 1, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        bool timbre;
        std::size_t index;
        float value;
        const char *text;
    };
    const Case cases[] = {
        {false, 0, nan, "style_s value 1 is nan"},
        {false, 127, inf, "style_s value 128 is inf"},
        {false, 5, 1e30f, "style_s value 6 is 1.0000000150474662e+30"},
        {true, 3, -inf, "style_timbre value 4 is -inf"},
        {true, 0, 65520.0f, "style_timbre value 1 is 65520"},
    };
    for (const auto &c : cases) {
        std::vector<float> s = styleS, t = styleTimbre;
        (c.timbre ? t : s)[c.index] = c.value;
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroAneSynthesizer::synthesize(ids, s, t, 1.0f, source(models), {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::invalidVoicePack) << c.text;
        EXPECT_EQ(error.text(),
                  std::string("KokoroAneSynthesizer: ") + c.text + "; it must be from -65504 to 65504");
    }
    EXPECT_TRUE(calls.empty());
    // The largest half passes.
    std::vector<float> s = styleS;
    s[0] = 65504.0f;
    EXPECT_FALSE(KokoroAneSynthesizer::synthesize(ids, s, styleTimbre, 1.0f, source(models), {}).samples.empty());
}

TEST_F(KokoroAneSynthesizerTest, DurationsAreRoundedClampedAndCapped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(
        KokoroAneSynthesizer::predictedDurations(std::vector<float>{0.2f, 1.5f, 2.5f, -4.0f, 1999.5f - 1000}),
        (std::vector<int32_t>{1, 2, 3, 1, 1000}));
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations(std::vector<float>{}), std::vector<int32_t>{});
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations(std::vector<float>{1000, 999.5f}),
              (std::vector<int32_t>{1000, 1000}));

    struct Case {
        std::vector<float> raw;
        KokoroAneError::Case error;
        int64_t have;
    };
    const Case cases[] = {
        {{0.2f, 1.5f, 2.5f, -4.0f, 3000.0f}, KokoroAneError::Case::acousticFramesExceedCap, 2007},
        {{1000, 1000.5f}, KokoroAneError::Case::acousticFramesExceedCap, 2001},
        // Every value is tested for being finite before any is used, so a broken cap does not hide it.
        {{3000, 3000, nan}, KokoroAneError::Case::nonFiniteModelOutput, 0},
        {{-inf, 1}, KokoroAneError::Case::nonFiniteModelOutput, 0},
    };
    for (const auto &c : cases) {
        const auto error =
            kokoro_test::kokoroErrorOf([&] { KokoroAneSynthesizer::predictedDurations(c.raw); });
        EXPECT_EQ(error.errorCase(), c.error);
        if (c.error == KokoroAneError::Case::acousticFramesExceedCap) {
            EXPECT_EQ(error.count(), c.have);
            EXPECT_EQ(error.cap(), 2000);
        } else {
            EXPECT_EQ(error.text(), "postAlbert");
            EXPECT_EQ(error.second(), "duration");
        }
    }
}

TEST_F(KokoroAneSynthesizerTest, TheFrameCapStopsTheChainAfterTheDurationStage) {
    const auto models = load(table({{1, 0.2}, {2, 1.5}, {3, 2.5}, {4, -4.0}, {5, 3000.0}}));
    const std::vector<int32_t> ids{1, 2, 3, 4, 5};
    const auto error = kokoro_test::kokoroErrorOf(
        [&] { KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1, source(models), {}); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::acousticFramesExceedCap);
    EXPECT_EQ(error.count(), 2007);
    EXPECT_EQ(calls.count(KokoroAneStage::alignment), 0u);

    // Exactly 2000 frames pass.
    const auto full = load(table({{1, 1000.0}, {2, 1000.0}}), "full");
    const std::vector<int32_t> two{1, 2};
    const auto result = KokoroAneSynthesizer::synthesize(two, styleS, styleTimbre, 1, source(full), {});
    EXPECT_EQ(result.acousticFrames, 2000);
    EXPECT_EQ(result.samples.size(), 600u * 2000u);
}

TEST_F(KokoroAneSynthesizerTest, AMissingStageFailsAfterTheStagesBeforeItRan) {
    const auto models = load(table({}));
    const std::vector<int32_t> ids{0, 1, 0};
    const auto error = kokoro_test::kokoroErrorOf([&] {
        KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1,
                                         source(models, {KokoroAneStage::vocoder}), {});
    });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::modelNotLoaded);
    EXPECT_EQ(error.text(), "KokoroVocoder.mlmodelc");
    for (KokoroAneStage stage :
         {KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment,
          KokoroAneStage::prosody, KokoroAneStage::noise, KokoroAneStage::vocoder})
        EXPECT_EQ(calls[stage], 1) << rawValue(stage);
    EXPECT_EQ(calls.count(KokoroAneStage::tail), 0u);
}

TEST_F(KokoroAneSynthesizerTest, ModelFailuresAndMissingOutputsNameTheStage) {
    // The noise model in the albert slot lacks the inputs it is given: the call fails inside the model.
    auto models = load(table({}));
    models[KokoroAneStage::albert] = models[KokoroAneStage::noise];
    const std::vector<int32_t> ids{0, 1, 0};
    auto error = kokoro_test::kokoroErrorOf(
        [&] { KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1, source(models), {}); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::predictionFailed);
    EXPECT_EQ(error.text(), "albert");
    EXPECT_TRUE(error.underlying());

    // A cancellation raised inside a model call passes through as it is.
    models = load(table({}), "again");
    platform::coreml::setPredictionHookForTesting(
        [&](const MLModel &model, const platform::coreml::MLFeatureProvider &) {
            if (model.url() == models[KokoroAneStage::prosody]->url())
                throw CancellationError();
        });
    EXPECT_THROW(KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1, source(models), {}),
                 CancellationError);
    platform::coreml::setPredictionHookForTesting({});

    // A tail whose audio holds values that are no numbers fails naming its output.
    testsupport::kokorov3::StageOptions notFinite;
    notFinite.durations = table({});
    notFinite.tailFault = testsupport::kokorov3::TailFault::notFinite;
    models = load(notFinite, "nan");
    error = kokoro_test::kokoroErrorOf(
        [&] { KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1, source(models), {}); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::nonFiniteModelOutput);
    EXPECT_EQ(error.text(), "tail");
    EXPECT_EQ(error.second(), "audio");

    const platform::coreml::MLDictionaryFeatureProvider outputs(
        std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>{
            {"t_en", KokoroAneArrays::makeArray({1, 2}, platform::coreml::MLMultiArrayDataType::Float32)}});
    error = kokoro_test::kokoroErrorOf(
        [&] { KokoroAneSynthesizer::rebuild16(outputs, "d", KokoroAneStage::postAlbert); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::unexpectedOutputShape);
    EXPECT_EQ(error.text(), "postAlbert");
    EXPECT_EQ(error.second(), "MLMultiArray for 'd'");
    EXPECT_EQ(error.third(), "nil");
    // A copy keeps the output's shape and takes the next stage's element type.
    const auto copy = KokoroAneSynthesizer::rebuild16(outputs, "t_en", KokoroAneStage::postAlbert);
    EXPECT_EQ(copy->shape(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(copy->dataType(), platform::coreml::MLMultiArrayDataType::Float16);
}

// A stage whose output does not hold the frames (one whole number of its program changed: the first
// frame of the alignment's ramp, the prosody's repetitions of each frame): the stage that returned it
// is refused naming the output, where the next stage refused it naming only its own input.
TEST_F(KokoroAneSynthesizerTest, AStageOutputThatDoesNotHoldTheFramesIsRefusedNamingIt) {
    struct Case {
        const char *bundle;
        const char *variable; // the constant changed, and its value before and after
        const char *original;
        const char *value;
        KokoroAneStage stage;
        const char *output;
    };
    const Case cases[] = {{"KokoroAlignment.mlmodelc", "start", "0", "1", KokoroAneStage::alignment, "en"},
                          {"KokoroProsody_v2.mlmodelc", "reps", "2", "0", KokoroAneStage::prosody, "F0"}};
    const std::vector<int32_t> ids{0, 1, 0}; // 3 frames: 8 channels of 2 frames are no whole number of them
    for (const Case &c : cases) {
        const fs::path stages = folder.path() / c.bundle;
        test_support::KokoroHubFixture::writeStageBundles(stages, true, {});
        std::optional<test_support::ProgramNumberMutation> change;
        for (const auto &mutation : test_support::enumerateProgramNumbers(stages / c.bundle))
            if (mutation.computed && mutation.variable.rfind(c.variable, 0) == 0 &&
                mutation.original == c.original && mutation.value == c.value)
                change = mutation;
        ASSERT_TRUE(change) << c.bundle;
        const test_support::AppliedProgramNumber applied(stages / c.bundle, *change);
        std::map<KokoroAneStage, std::shared_ptr<MLModel>> models;
        for (KokoroAneStage stage : allKokoroAneStageCases)
            models[stage] = MLModel::load(stages / bundleName(stage));
        const auto error = kokoro_test::kokoroErrorOf(
            [&] { KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, source(models), {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::unexpectedOutputShape) << error.what();
        EXPECT_EQ(error.text(), std::string(rawValue(c.stage))) << error.what();
        EXPECT_NE(error.second().find("'" + std::string(c.output) + "'"), std::string::npos) << error.what();
    }
}

// The chain against a plain one that copies every output into a new array of the next stage's
// element type: each stage must compute with the same values, rounded to half precision wherever it
// declares fp16 inputs, and the samples must match bit for bit.
TEST_F(KokoroAneSynthesizerTest, StagesSeeWhatAChainOfPlainCopiesGivesThem) {
    using namespace KokoroAneArrays;
    using platform::coreml::MLMultiArrayDataType;
    testsupport::kokorov3::StageOptions options;
    options.durations = table({{1, 2.0}, {2, 3.4}, {5, 1.0}});
    options.width = 16;
    options.hiddenLayers = 1;
    options.f0 = 120.1; // no half-precision value: the hand-overs to fp16 inputs must round it
    options.audioFollowsStyle = true;
    const auto models = load(options, "plain");
    const std::vector<int32_t> ids{0, 1, 2, 5, 0};
    const std::vector<float> style(128, 0.1f), timbre(128, -0.3f);

    using Features = std::shared_ptr<platform::coreml::MLFeatureProvider>;
    const auto run = [&](KokoroAneStage stage, const KokoroAneSynthesizer::Inputs &inputs) {
        return models.at(stage)->prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    };
    const auto output = [](const Features &features, const std::string &key) {
        return features->featureValue(key)->multiArrayValue();
    };
    const auto half = [&](const Features &features, const std::string &key) {
        const auto array = output(features, key);
        return float16Array(array->shape(), *array);
    };
    const auto single = [&](const Features &features, const std::string &key) {
        const auto array = output(features, key);
        return float32Array(array->shape(), *array);
    };
    test_support::PredictionRecorder plain{test_support::PredictionRecorder::ForReplay{}};
    const auto length = static_cast<int64_t>(ids.size());
    const auto idArray = int32Array({1, length}, ids);
    const auto mask = int32Array({1, length}, std::vector<int32_t>(ids.size(), 1));
    const auto style16 = float16Array({1, 128}, style);
    const float speed[] = {1.0f};
    const auto albert = run(KokoroAneStage::albert, {{"input_ids", idArray}, {"attention_mask", mask}});
    const auto predictor = run(KokoroAneStage::postAlbert, {{"bert_dur", half(albert, "bert_dur")},
                                                            {"input_ids", idArray},
                                                            {"style_s", style16},
                                                            {"speed", float16Array({1}, speed)},
                                                            {"attention_mask", mask}});
    const auto durations =
        KokoroAneSynthesizer::predictedDurations(readFloats(*output(predictor, "duration")));
    const auto aligned =
        run(KokoroAneStage::alignment,
            {{"pred_dur", int32Array({1, static_cast<int64_t>(durations.size())}, durations)},
             {"d", half(predictor, "d")},
             {"t_en", half(predictor, "t_en")}});
    const auto prosody = run(KokoroAneStage::prosody, {{"en", half(aligned, "en")}, {"style_s", style16}});
    const auto noise = run(KokoroAneStage::noise, {{"F0_curve", single(prosody, "F0")},
                                                   {"style_timbre", float32Array({1, 128}, timbre)}});
    const auto vocoder = run(KokoroAneStage::vocoder, {{"asr", half(aligned, "asr")},
                                                       {"F0_curve", half(prosody, "F0")},
                                                       {"N_pred", half(prosody, "N")},
                                                       {"x_source_0", half(noise, "x_source_0")},
                                                       {"x_source_1", half(noise, "x_source_1")},
                                                       {"style_timbre", float16Array({1, 128}, timbre)}});
    const auto tail = run(KokoroAneStage::tail, {{"x_pre", single(vocoder, "x_pre")}});
    const std::vector<float> expected = readFloats(*output(tail, "audio"));
    plain.stop();

    test_support::PredictionRecorder chain{test_support::PredictionRecorder::ForReplay{}};
    const auto result = KokoroAneSynthesizer::synthesize(ids, style, timbre, 1.0f, source(models), {});
    chain.stop();
    ASSERT_EQ(result.samples.size(), 600u * 8u);
    EXPECT_EQ(testsupport::floatBits(result.samples), testsupport::floatBits(expected));
    testsupport::expectSameModelInputs(
        chain.calls(), plain.calls(),
        [](const platform::coreml::MLMultiArray &array) { return readFloats(array); });
}

} // namespace
} // namespace DuzezorEduzu
