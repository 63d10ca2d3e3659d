#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace v3 = testsupport::kokorov3;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// What one prediction was given: shape, type and values of each input, by feature name.
struct SeenInput {
    std::vector<int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    std::vector<float> values;
};
using SeenCall = std::map<std::string, SeenInput>;

// Records every prediction's inputs by model stem ("KokoroDecoderPre_200") while alive.
class PredictionRecorder {
public:
    PredictionRecorder() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                SeenCall call;
                for (const std::string &name : input.featureNames()) {
                    const auto array = input.featureValue(name)->multiArrayValue();
                    call[name] = {array->shape(), array->dataType(), KokoroAneV3Arrays::readFloats(*array)};
                }
                std::lock_guard lock(mutex_);
                calls_[model.url().stem().string()].push_back(std::move(call));
                configurations_[model.url().stem().string()] = model.configuration();
            });
    }
    PredictionRecorder(const PredictionRecorder &) = delete;
    PredictionRecorder &operator=(const PredictionRecorder &) = delete;
    ~PredictionRecorder() { platform::coreml::setPredictionHookForTesting({}); }

    // Read after the predictions are done.
    const std::vector<SeenCall> &calls(const std::string &stem) const {
        static const std::vector<SeenCall> none;
        std::lock_guard lock(mutex_);
        const auto found = calls_.find(stem);
        return found == calls_.end() ? none : found->second;
    }
    std::size_t total() const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto &[stem, list] : calls_)
            count += list.size();
        return count;
    }
    const platform::coreml::MLModelConfiguration &configuration(const std::string &stem) const {
        std::lock_guard lock(mutex_);
        return configurations_.at(stem);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<SeenCall>> calls_;
    std::map<std::string, platform::coreml::MLModelConfiguration> configurations_;
};

std::vector<float> neutralStyle() {
    std::vector<float> style(256);
    for (std::size_t i = 0; i < style.size(); ++i)
        style[i] = static_cast<float>(i % 17) * 0.01f;
    return style;
}

// Ids 1 and 2 carry the durations a test needs; every other id lasts one frame.
v3::StageOptions withDurations(double first, double second) {
    v3::StageOptions options;
    options.durations[1] = first;
    options.durations[2] = second;
    return options;
}

class KokoroAneV3PipelineTest : public ::testing::Test {
protected:
    KokoroAneV3Pipeline build(const v3::StageOptions &options = {}) {
        const v3::Folders folders = v3::writeStageFolders(root.path() / std::to_string(++builds), options);
        return KokoroAneV3Pipeline(folders.base, folders.fast, folders.decoder);
    }
    KokoroAneV3Pipeline::Result run(KokoroAneV3Pipeline &pipeline, std::vector<int32_t> ids) {
        return pipeline.synthesize(ids, style, 1.0f, {});
    }

    test_support::TempFolder root{"kokoro-v3-pipeline"};
    int builds = 0;
    std::vector<float> style = neutralStyle();
    PredictionRecorder recorder;
};

void expectV3Error(const std::function<void()> &call, KokoroAneV3Error::Case errorCase,
                   const std::string &text) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const KokoroAneV3Error &error) {
        EXPECT_EQ(error.errorCase(), errorCase) << text;
        EXPECT_EQ(error.text(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

std::vector<float> ones(std::size_t count, float value = 1.0f) {
    return std::vector<float>(count, value);
}

TEST_F(KokoroAneV3PipelineTest, TextEncoderBucketChoice) {
    KokoroAneV3Pipeline pipeline = build();
    struct Case {
        int32_t ids;
        std::string stem;
        std::string key;
        int64_t length;
    };
    const Case cases[] = {{2, "KokoroAlbert_32", "Albert_32", 32},
                          {64, "KokoroAlbert_64", "Albert_64", 64},
                          {65, "KokoroAlbert", "Albert", 65}};
    for (const Case &c : cases) {
        recorder.clear();
        std::vector<int32_t> ids(static_cast<std::size_t>(c.ids), 5);
        ids[0] = 7;
        const auto result = run(pipeline, ids);
        const auto &calls = recorder.calls(c.stem);
        ASSERT_EQ(calls.size(), 1u) << c.stem;
        EXPECT_TRUE(result.timings.contains(c.key));
        const SeenInput &seenIds = calls[0].at("input_ids");
        const SeenInput &mask = calls[0].at("attention_mask");
        EXPECT_EQ(seenIds.shape, (std::vector<int64_t>{1, c.length}));
        EXPECT_EQ(seenIds.dataType, MLMultiArrayDataType::Int32);
        std::vector<float> expectedIds(static_cast<std::size_t>(c.length), 0.0f);
        std::vector<float> expectedMask(static_cast<std::size_t>(c.length), 0.0f);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            expectedIds[i] = static_cast<float>(ids[i]);
            expectedMask[i] = 1.0f;
        }
        EXPECT_EQ(seenIds.values, expectedIds) << c.stem;
        EXPECT_EQ(mask.values, expectedMask) << c.stem;
        // The predictor sees the encoder's values cut back to the ids.
        const SeenInput &bert = recorder.calls("KokoroPostAlbert").at(0).at("bert_dur");
        EXPECT_EQ(bert.shape, (std::vector<int64_t>{1, c.ids, 768}));
        EXPECT_EQ(bert.dataType, MLMultiArrayDataType::Float16);
        EXPECT_EQ(bert.values[0], 7.0f);
        EXPECT_EQ(bert.values.back(), 5.0f);
    }
}

TEST_F(KokoroAneV3PipelineTest, DurationsRoundHalvesAwayFromZeroAndLastAtLeastOneFrame) {
    v3::StageOptions options = withDurations(0.4, 0.5);
    options.durations[3] = 1.5;
    options.durations[4] = 2.5;
    KokoroAneV3Pipeline pipeline = build(options);
    const auto result = run(pipeline, {1, 2, 3, 4});
    EXPECT_EQ(result.predictedDurations, (std::vector<int32_t>{1, 1, 2, 3}));
    EXPECT_EQ(result.acousticFrames, 7);
    EXPECT_EQ(result.samples.size(), 4200u);
    const SeenInput &predDur = recorder.calls("KokoroAlignment").at(0).at("pred_dur");
    EXPECT_EQ(predDur.dataType, MLMultiArrayDataType::Int32);
    EXPECT_EQ(predDur.values, (std::vector<float>{1, 1, 2, 3}));
}

TEST_F(KokoroAneV3PipelineTest, DurationAndFrameLimits) {
    struct Case {
        double first;
        double second;
        const char *message; // none: accepted
    };
    const Case cases[] = {
        {2000.0, 1.0, "Audio exceeds 2000-frame limit"}, // passes the value check, not the total
        {1999.0, 1.0, nullptr},
        {2000.5, 1.0, "Invalid predicted durations"},
        {-0.1, 1.0, "Invalid predicted durations"},
        {NAN, 1.0, "Invalid predicted durations"},
        {INFINITY, 1.0, "Invalid predicted durations"},
    };
    for (const Case &c : cases) {
        KokoroAneV3Pipeline pipeline = build(withDurations(c.first, c.second));
        if (c.message)
            expectV3Error([&] { run(pipeline, {1, 2}); }, KokoroAneV3Error::Case::invalidInput, c.message);
        else
            EXPECT_EQ(run(pipeline, {1, 2}).acousticFrames, 2000);
    }
}

TEST_F(KokoroAneV3PipelineTest, DecoderBucketOrFixedVocoder) {
    KokoroAneV3Pipeline pipeline = build(withDurations(100, 100));
    const auto fast = run(pipeline, {1, 2});
    EXPECT_TRUE(fast.usedFastVocoder);
    EXPECT_EQ(recorder.calls("KokoroDecoderPre_200").size(), 1u);
    for (const char *key : {"Albert_32", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_200",
                            "SourceGenerator"})
        EXPECT_TRUE(fast.timings.contains(key)) << key;
    EXPECT_EQ(fast.timings.size(), 7u);

    KokoroAneV3Pipeline fixed = build(withDurations(100, 101));
    recorder.clear();
    const auto slow = run(fixed, {1, 2});
    EXPECT_FALSE(slow.usedFastVocoder);
    EXPECT_EQ(slow.samples.size(), 201u * 600);
    for (const char *key : {"Noise", "Vocoder", "Tail"})
        EXPECT_TRUE(slow.timings.contains(key)) << key;
    EXPECT_FALSE(slow.timings.contains("NativeSource"));
    EXPECT_TRUE(recorder.calls("KokoroSourceGenerator").empty());
    const SeenCall &noise = recorder.calls("KokoroNoise_v2").at(0);
    EXPECT_EQ(noise.at("F0_curve").dataType, MLMultiArrayDataType::Float32);
    EXPECT_EQ(noise.at("style_timbre").values, std::vector<float>(style.begin(), style.begin() + 128));
    const SeenCall &vocoder = recorder.calls("KokoroVocoder").at(0);
    EXPECT_EQ(vocoder.at("x_source_0").dataType, MLMultiArrayDataType::Float16);
    EXPECT_EQ(recorder.calls("KokoroTail_v2").at(0).at("x_pre").dataType, MLMultiArrayDataType::Float32);
}

TEST_F(KokoroAneV3PipelineTest, StagesCarryTheirComputeUnits) {
    using platform::coreml::MLComputeUnits;
    KokoroAneV3Pipeline pipeline = build(withDurations(100, 100));
    run(pipeline, {1, 2});              // decoder path
    std::vector<int32_t> longer(65, 3); // one frame each
    longer.insert(longer.end(), {1, 2});
    run(pipeline, longer); // exact-length encoder, 265 frames: fixed vocoder
    struct Case {
        const char *stem;
        MLComputeUnits units;
        bool lowPrecision;
    };
    const Case cases[] = {
        {"KokoroAlbert", MLComputeUnits::cpuAndNeuralEngine, true},
        {"KokoroPostAlbert", MLComputeUnits::cpuAndNeuralEngine, true},
        {"KokoroAlignment", MLComputeUnits::cpuAndNeuralEngine, true},
        {"KokoroProsody_v2", MLComputeUnits::cpuAndNeuralEngine, true},
        {"KokoroNoise_v2", MLComputeUnits::cpuAndGPU, true},
        {"KokoroVocoder", MLComputeUnits::cpuAndNeuralEngine, true},
        {"KokoroTail_v2", MLComputeUnits::cpuAndGPU, true},
        {"KokoroAlbert_32", MLComputeUnits::cpuAndNeuralEngine, false},
        {"KokoroDecoderPre_200", MLComputeUnits::cpuAndNeuralEngine, false},
        {"KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(recorder.configuration(c.stem).computeUnits, c.units) << c.stem;
        EXPECT_EQ(recorder.configuration(c.stem).allowLowPrecisionAccumulationOnGPU, c.lowPrecision)
            << c.stem;
    }
}

TEST_F(KokoroAneV3PipelineTest, DecoderPathTensors) {
    KokoroAneV3Pipeline pipeline = build(withDurations(100, 50));
    const auto result = run(pipeline, {1, 2});
    EXPECT_EQ(result.acousticFrames, 150);
    EXPECT_EQ(result.samples.size(), 90000u);

    const SeenCall &decoder = recorder.calls("KokoroDecoderPre_200").at(0);
    std::vector<float> mask = ones(150);
    mask.resize(200, 0.0f);
    EXPECT_EQ(decoder.at("mask").values, mask);
    EXPECT_EQ(decoder.at("mask").shape, (std::vector<int64_t>{1, 1, 200}));
    for (const char *name : {"F0_curve", "N_pred"}) {
        const SeenInput &curve = decoder.at(name);
        EXPECT_EQ(curve.shape, (std::vector<int64_t>{1, 400})) << name;
        EXPECT_EQ(curve.values[299], name == std::string("F0_curve") ? 120.0f : 0.5f);
        EXPECT_EQ(curve.values[300], 0.0f) << name; // padded past 2 F
    }
    // The alignment's frame ramp, resized: frame 149 is the last one, then zeros.
    const SeenInput &asr = decoder.at("asr");
    EXPECT_EQ(asr.shape, (std::vector<int64_t>{1, 8, 200}));
    EXPECT_EQ(asr.values[149], 149.0f);
    EXPECT_EQ(asr.values[150], 0.0f);

    const SeenCall &generator = recorder.calls("KokoroSourceGenerator").at(0);
    EXPECT_EQ(generator.at("features").shape, (std::vector<int64_t>{1, 8, 300}));
    EXPECT_EQ(generator.at("har").shape, (std::vector<int64_t>{1, 22, 18001}));
    EXPECT_EQ(generator.at("har").dataType, MLMultiArrayDataType::Float32);
    EXPECT_EQ(generator.at("style_timbre").dataType, MLMultiArrayDataType::Float16);
    EXPECT_EQ(generator.size(), 3u);
}

TEST_F(KokoroAneV3PipelineTest, SourceGeneratorInputSets) {
    const int64_t frames = 4; // two ids of two frames
    struct Case {
        v3::GeneratorInputs inputs;
        v3::GeneratorWeights weights;
        std::map<std::string, std::vector<int64_t>> expected;
    };
    const std::map<std::string, std::vector<int64_t>> refS = {{"x_pre", {1, 8, 2 * frames}},
                                                              {"har", {1, 22, 120 * frames + 1}},
                                                              {"ref_s", {1, 256}},
                                                              {"mask", {1, 1, 2 * frames}},
                                                              {"mask_x10", {1, 1, 20 * frames}},
                                                              {"mask_x60", {1, 1, 120 * frames + 1}}};
    auto plus = [](std::map<std::string, std::vector<int64_t>> map, std::vector<int64_t> x10,
                   std::vector<int64_t> x60) {
        map["weights_x10"] = std::move(x10);
        map["weights_x60"] = std::move(x60);
        return map;
    };
    const std::map<std::string, std::vector<int64_t>> plain = {
        {"features", {1, 8, 2 * frames}}, {"har", {1, 22, 120 * frames + 1}}, {"style_timbre", {1, 128}}};
    const Case cases[] = {
        {v3::GeneratorInputs::withRefS, v3::GeneratorWeights::none, refS},
        {v3::GeneratorInputs::withRefS, v3::GeneratorWeights::channelFirst,
         plus(refS, {1, 1, 20 * frames}, {1, 1, 120 * frames + 1})},
        {v3::GeneratorInputs::plain, v3::GeneratorWeights::channelLast,
         plus(plain, {1, 20 * frames, 1}, {1, 120 * frames + 1, 1})},
    };
    for (const Case &c : cases) {
        v3::StageOptions options = withDurations(2, 2);
        options.generatorInputs = c.inputs;
        options.generatorWeights = c.weights;
        options.weightFrames = frames;
        KokoroAneV3Pipeline pipeline = build(options);
        recorder.clear();
        run(pipeline, {1, 2});
        const SeenCall &call = recorder.calls("KokoroSourceGenerator").at(0);
        std::map<std::string, std::vector<int64_t>> shapes;
        for (const auto &[name, seen] : call)
            shapes[name] = seen.shape;
        EXPECT_EQ(shapes, c.expected);
        if (call.contains("ref_s")) {
            EXPECT_EQ(call.at("ref_s").values, style);
            EXPECT_EQ(call.at("mask_x60").values, ones(120 * frames + 1));
        }
        if (call.contains("weights_x10")) {
            EXPECT_EQ(call.at("weights_x10").dataType, MLMultiArrayDataType::Float16);
            EXPECT_EQ(call.at("weights_x60").values, ones(120 * frames + 1, 0.0009765625f));
        }
    }
}

TEST_F(KokoroAneV3PipelineTest, GeneratorOutputsAndTheTail) {
    v3::StageOptions waveform = withDurations(3, 3);
    waveform.generatorOutput = v3::GeneratorOutput::waveform;
    KokoroAneV3Pipeline first = build(waveform);
    const auto viaWaveform = run(first, {1, 2});
    EXPECT_TRUE(viaWaveform.usedFastVocoder);
    EXPECT_FALSE(viaWaveform.timings.contains("Tail"));

    v3::StageOptions xPre = withDurations(3, 3);
    xPre.generatorOutput = v3::GeneratorOutput::xPre;
    KokoroAneV3Pipeline second = build(xPre);
    const auto viaTail = run(second, {1, 2});
    EXPECT_TRUE(viaTail.usedFastVocoder);
    EXPECT_TRUE(viaTail.timings.contains("SourceGenerator"));
    EXPECT_TRUE(viaTail.timings.contains("Tail"));
    // The tail only flattens: both routes give the same samples.
    EXPECT_EQ(viaTail.samples, viaWaveform.samples);
}

TEST_F(KokoroAneV3PipelineTest, OutputsThatFailAChecks) {
    struct Case {
        std::function<void(v3::StageOptions &)> change;
        std::vector<int32_t> ids;
        const char *message;
    };
    const Case cases[] = {
        {[](v3::StageOptions &o) { o.decoderFp32Features = true; }, {1, 2}, "Invalid resize shape"},
        {[](v3::StageOptions &o) { o.tailFault = v3::TailFault::shortByOne; },
         {1, 2, 2, 2},
         "Invalid audio output: model output `audio` holds 180599 samples for 301 frames (the tail was given "
         "`x_pre` of shape [1, 600, 301])"},
        {[](v3::StageOptions &o) { o.tailFault = v3::TailFault::notFinite; },
         {1, 2, 2, 2},
         "Model output `audio` holds nan at index 0"},
        {[](v3::StageOptions &o) { o.bertWidth = 7; },
         {1, 2},
         "Model output bert_dur holds fewer than 768 values per token"},
        {[](v3::StageOptions &o) { o.durationExtra = true; },
         {1, 2},
         "Model output duration does not hold one value per token"},
        {[](v3::StageOptions &o) { o.f0Short = true; },
         {1, 2},
         "Model output F0 does not hold 2 values per frame: \"F0\" holds 167 for 167 frames"},
        // 217 frames take the fixed vocoder, which would make audio of the right length from it.
        {[](v3::StageOptions &o) {
             o.f0Short = true;
             o.durations[1] = 150;
         },
         {1, 2},
         "Model output F0 does not hold 2 values per frame: \"F0\" holds 217 for 217 frames"},
    };
    for (const Case &c : cases) {
        v3::StageOptions options = withDurations(100, 67); // 167 frames: decoder path
        c.change(options);
        KokoroAneV3Pipeline pipeline = build(options);
        expectV3Error([&] { run(pipeline, c.ids); }, KokoroAneV3Error::Case::invalidInput, c.message);
    }
}

// The features the tail turns into samples, from the fixed vocoder or from a source generator without
// samples of its own, are read at the shape the tail declares for them: one of another rank is refused
// as that stage's output before the tail runs, not as the tail's input; one without values likewise.
TEST_F(KokoroAneV3PipelineTest, FeaturesForTheTailOfAnotherShapeAreRefusedAsTheirStagesOutput) {
    struct Route {
        const char *name;
        v3::StageOptions options;
        std::string model; // below the written folders
    };
    v3::StageOptions vocoder = withDurations(150, 67); // 217 frames: past the decoder buckets
    v3::StageOptions generator = withDurations(3, 3);
    generator.generatorOutput = v3::GeneratorOutput::xPre;
    const Route routes[] = {{"vocoder", vocoder, "base/KokoroVocoder.mlmodelc"},
                            {"source generator", generator, "fast/KokoroSourceGenerator.mlmodelc"}};
    struct Fault {
        test_support::OutputShapeFault fault;
        std::string startsWith;
        std::string endsWith;
    };
    const Fault faults[] = {
        {test_support::OutputShapeFault::extraAxis, "Model output `x_pre` has shape [1, 1, ",
         "], expected [1, any, any]"},
        {test_support::OutputShapeFault::lastAxisEmpty, "Model output `x_pre` holds 0 values, expected at least 1",
         ""},
    };
    for (const Route &route : routes)
        for (const Fault &fault : faults) {
            const fs::path folder = root.path() / std::to_string(++builds);
            const v3::Folders folders = v3::writeStageFolders(folder, route.options);
            test_support::misshapeModelOutput(folder / route.model, "x_pre", fault.fault);
            KokoroAneV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
            recorder.clear();
            const std::string where =
                std::string(route.name) + " / " + test_support::describeOutputShapeFault(fault.fault);
            try {
                run(pipeline, {1, 2});
                ADD_FAILURE() << where << ": no error";
            } catch (const KokoroAneV3Error &error) {
                EXPECT_EQ(error.errorCase(), KokoroAneV3Error::Case::invalidInput) << where;
                EXPECT_TRUE(error.text().starts_with(fault.startsWith) && error.text().ends_with(fault.endsWith))
                    << where << ": " << error.text();
            } catch (const std::exception &error) {
                ADD_FAILURE() << where << ": refused by another stage: " << error.what();
            }
            EXPECT_TRUE(recorder.calls("KokoroTail_v2").empty()) << where << ": the tail ran";
        }
}

TEST_F(KokoroAneV3PipelineTest, ArgumentChecks) {
    KokoroAneV3Pipeline pipeline = build();
    const std::string message = "Expected 2...512 valid tokens, finite 256-value style and positive speed";
    const std::vector<int32_t> two{3, 4};
    std::vector<float> nanStyle = style;
    nanStyle[200] = NAN;
    std::vector<float> infiniteStyle = style;
    infiniteStyle[0] = -INFINITY;
    // Finite, but past the largest half-precision value the stages take it as.
    std::vector<float> farStyle = style;
    farStyle[130] = 65505.0f;
    std::vector<float> edgeStyle = style;
    edgeStyle[0] = -65504.0f;
    edgeStyle[128] = 65504.0f;
    struct Case {
        std::vector<int32_t> ids;
        std::vector<float> style;
        float speed;
    };
    const Case refused[] = {
        {{3}, style, 1.0f},
        {std::vector<int32_t>(513, 3), style, 1.0f},
        {{3, 178}, style, 1.0f},
        {{-1, 3}, style, 1.0f},
        {two, std::vector<float>(255, 0.1f), 1.0f},
        {two, std::vector<float>(257, 0.1f), 1.0f},
        {two, nanStyle, 1.0f},
        {two, infiniteStyle, 1.0f},
        {two, farStyle, 1.0f},
        {two, style, 0.0f},
        {two, style, -1.0f},
        {two, style, 5e-8f},
        {two, style, 65505.0f},
        {two, style, INFINITY},
        {two, style, NAN},
    };
    for (const Case &c : refused)
        expectV3Error([&] { pipeline.synthesize(c.ids, c.style, c.speed, {}); },
                      KokoroAneV3Error::Case::invalidInput, message);
    EXPECT_EQ(recorder.total(), 0u);

    const Case accepted[] = {
        {two, style, 1.0f},
        {two, edgeStyle, 1.0f},
        {{0, 177}, style, 65504.0f},
        {std::vector<int32_t>(512, 3), style, 5.9604645e-8f},
    };
    for (const Case &c : accepted) {
        recorder.clear();
        const auto result = pipeline.synthesize(c.ids, c.style, c.speed, {});
        EXPECT_EQ(result.predictedDurations.size(), c.ids.size());
        const SeenInput &speed = recorder.calls("KokoroPostAlbert").at(0).at("speed");
        EXPECT_EQ(speed.dataType, MLMultiArrayDataType::Float16);
        EXPECT_EQ(speed.values, std::vector<float>{c.speed});
    }
}

TEST_F(KokoroAneV3PipelineTest, StopRequestedBeforehandRunsNoStage) {
    KokoroAneV3Pipeline pipeline = build();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(pipeline.synthesize(std::vector<int32_t>{3, 4}, style, 1.0f, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(recorder.total(), 0u);
    // The pipeline stays usable.
    EXPECT_EQ(pipeline.synthesize(std::vector<int32_t>{3, 4}, style, 1.0f, {}).acousticFrames, 2);
}

TEST_F(KokoroAneV3PipelineTest, ConcurrentCallsBothSucceed) {
    KokoroAneV3Pipeline pipeline = build(withDurations(60, 40));
    const std::vector<int32_t> ids{1, 2, 5};
    KokoroAneV3Pipeline::Result results[2];
    {
        std::jthread a([&] { results[0] = pipeline.synthesize(ids, style, 1.0f, {}); });
        std::jthread b([&] { results[1] = pipeline.synthesize(ids, style, 1.0f, {}); });
    }
    EXPECT_EQ(results[0].acousticFrames, 101);
    EXPECT_EQ(results[0].samples, results[1].samples);
    EXPECT_EQ(results[0].predictedDurations, results[1].predictedDurations);
}

std::shared_ptr<MLMultiArray> halfRamp(const std::vector<int64_t> &shape) {
    int64_t count = 1;
    for (int64_t d : shape)
        count *= d;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 1000);
    return KokoroAneV3Arrays::float16Array(shape, values);
}

TEST(KokoroAneV3ResizeTimeTest, CutsOrPadsEveryChannel) {
    const auto source = halfRamp({1, 512, 150});
    const std::vector<float> values = KokoroAneV3Arrays::readFloats(*source);
    for (int64_t length : {200, 100}) {
        const auto resized = KokoroAneV3Pipeline::resizeTime(*source, length);
        EXPECT_EQ(resized->shape(), (std::vector<int64_t>{1, 512, length}));
        EXPECT_EQ(resized->dataType(), MLMultiArrayDataType::Float16);
        const std::vector<float> out = KokoroAneV3Arrays::readFloats(*resized);
        for (int64_t c = 0; c < 512; ++c)
            for (int64_t k = 0; k < length; ++k)
                ASSERT_EQ(out[static_cast<std::size_t>(c * length + k)],
                          k < 150 ? values[static_cast<std::size_t>(c * 150 + k)] : 0.0f)
                    << c << " " << k;
    }
    const auto flat = KokoroAneV3Pipeline::resizeTime(*halfRamp({1, 4}), 6);
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*flat), (std::vector<float>{0, 1, 2, 3, 0, 0}));
}

TEST(KokoroAneV3ResizeTimeTest, StridedSourceIsReadThroughItsStrides) {
    // Logical [1, 2, 3] = [[1, 2, 3], [4, 5, 6]], stored time-major with padding: (c, k) at 4 k + c.
    std::vector<uint16_t> stored(12, platform::coreml::floatToHalf(99.0f));
    const float logical[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            stored[static_cast<std::size_t>(4 * k + c)] = platform::coreml::floatToHalf(logical[c][k]);
    MLMultiArray strided(stored.data(), {1, 2, 3}, MLMultiArrayDataType::Float16, {12, 1, 4});
    const auto resized = KokoroAneV3Pipeline::resizeTime(strided, 4);
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*resized), (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST(KokoroAneV3ResizeTimeTest, ImpossibleShapesAreRefused) {
    const auto rank4 = halfRamp({1, 2, 3, 4});
    const auto batch2 = halfRamp({2, 3});
    const auto rank1 = halfRamp({6});
    const auto good = halfRamp({1, 3});
    const float four[] = {1, 2, 3, 4};
    const auto single = KokoroAneV3Arrays::float32Array({1, 4}, four);
    const std::pair<const MLMultiArray *, int64_t> refused[] = {
        {rank4.get(), 5}, {batch2.get(), 5}, {rank1.get(), 5}, {good.get(), 0}, {single.get(), 5}};
    for (const auto &[array, length] : refused)
        expectV3Error([&] { KokoroAneV3Pipeline::resizeTime(*array, length); },
                      KokoroAneV3Error::Case::invalidInput, "Invalid resize shape");
}

} // namespace
} // namespace DuzezorEduzu
