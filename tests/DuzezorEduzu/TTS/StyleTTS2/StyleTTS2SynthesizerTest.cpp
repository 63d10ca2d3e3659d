#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"

#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/FloatBits.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelLoadGate.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/SameModelInputs.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace stages = test_support::styletts2;
using platform::coreml::MLComputeUnits;

// What the echoing stage models turn a call into (see StyleTTS2ModelFixture.h): the per-frame token
// ids, shifted one frame, read through each stage's echo.
std::vector<float> synthEchoExpected(const std::vector<int32_t> &ids, const std::vector<int> &durations,
                                     float alpha, float beta, const std::vector<float> &sPred,
                                     const std::vector<float> &refS, const stages::StageOptions &o) {
    std::vector<float> frameIds;
    for (std::size_t i = 0; i < ids.size(); ++i)
        frameIds.insert(frameIds.end(), static_cast<std::size_t>(durations[i]), static_cast<float>(ids[i]));
    std::vector<float> shifted = frameIds;
    for (std::size_t t = 1; t < frameIds.size(); ++t)
        shifted[t] = frameIds[t - 1];
    const float ref0 = sPred[0] * alpha + (1 - alpha) * refS[0];
    const float ref1 = sPred[1] * alpha + (1 - alpha) * refS[1];
    const float s0 = sPred[128] * beta + (1 - beta) * refS[128];
    std::vector<float> out;
    for (float id : shifted)
        out.push_back(id * static_cast<float>(o.textChannels));
    for (float id : shifted)
        out.push_back(id + s0);
    for (float id : shifted)
        out.push_back(id + 1000.0f * static_cast<float>(o.dEnChannels - 1));
    out.insert(out.end(), shifted.size(), ref0);
    for (float id : shifted)
        out.push_back(id + 100.0f);
    out.push_back(ref1);
    return out;
}

void expectSamplesNear(const std::vector<float> &actual, const std::vector<float> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1e-4f) << "sample " << i;
}

std::vector<int32_t> synthTokenRun(int count) {
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(i == 0 ? 0 : 1 + (i * 7) % 150);
    return ids;
}

class StyleTTS2SynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"stylesynth"};
    fs::path modelFolder = folder.path() / "styletts2";
    std::shared_ptr<StyleTTS2ModelStore> store;
    std::vector<float> mel = std::vector<float>(80 * 3, 0.0f);

    ~StyleTTS2SynthesizerTest() override { platform::coreml::setPredictionHookForTesting({}); }

    static stages::StageOptions distinctStyles() {
        stages::StageOptions o;
        for (int i = 0; i < 256; ++i) {
            o.predictedStyle[static_cast<std::size_t>(i)] = 1.0f + 0.01f * static_cast<float>(i);
            o.referenceStyle[static_cast<std::size_t>(i)] = -1.0f - 0.02f * static_cast<float>(i);
        }
        return o;
    }

    StyleTTS2Synthesizer make(const stages::StageOptions &o, std::initializer_list<int> buckets = {}) {
        stages::writeDefaultStages(modelFolder, o);
        for (int bucket : buckets)
            stages::writeBucket(modelFolder, bucket, o);
        store = std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly);
        store->loadIfNeeded({});
        return StyleTTS2Synthesizer(store);
    }

    // The file names of the models that predicted, in order.
    // Output `output` of `model` comes back with `fault`; the store is loaded again and one call made:
    // the refusal, or nothing when the call was accepted.
    std::optional<StyleTTS2Error> refusalWithMisshapenOutput(const fs::path &model, const std::string &output,
                                                          test_support::OutputShapeFault fault) {
        {
            const test_support::ReturnedOutputFault written(model, [&](const fs::path &written) {
                test_support::misshapeModelOutput(written, output, fault);
            });
            store = std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly);
            store->loadIfNeeded({});
        }
        try {
            StyleTTS2Synthesizer(store).synthesize(std::vector<int32_t>{0, 4}, mel, 3, 0.3f, 0.7f, 1);
            return std::nullopt;
        } catch (const StyleTTS2Error &error) {
            return error;
        }
    }

    std::shared_ptr<std::vector<std::string>> recordModels() {
        auto names = std::make_shared<std::vector<std::string>>();
        auto lock = std::make_shared<std::mutex>();
        platform::coreml::setPredictionHookForTesting(
            [names, lock](const platform::coreml::MLModel &model,
                          const platform::coreml::MLFeatureProvider &) {
                std::lock_guard guard(*lock);
                names->push_back(model.url().filename().string());
            });
        return names;
    }
};

TEST_F(StyleTTS2SynthesizerTest, TokenCountsUseTheDefaultModelsOrTheSmallestBucket) {
    const auto o = distinctStyles();
    auto synthesizer = make(o, {64, 256});
    const auto models = recordModels();
    struct Case {
        int tokens;
        const char *bert;
        const char *sampler;
    };
    for (const Case c :
         {Case{57, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"},
          Case{58, "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"},
          Case{256, "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}}) {
        models->clear();
        const auto ids = synthTokenRun(c.tokens);
        const auto audio = synthesizer.synthesize(ids, mel, 3, 0.3f, 0.7f, 5);
        const std::vector<std::string> expectedOrder = {
            "text_encoder_fp16.mlmodelc",       c.bert,
            "ref_encoder_fp16.mlmodelc",        c.sampler,
            "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
            "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
        EXPECT_EQ(*models, expectedOrder) << c.tokens;
        // One frame per token (logit 20): padding past N must not reach the durations or features.
        expectSamplesNear(audio, synthEchoExpected(ids, std::vector<int>(ids.size(), 1), 0.3f, 0.7f,
                                                   o.predictedStyle, o.referenceStyle, o));
    }
    try {
        synthesizer.synthesize(synthTokenRun(257), mel, 3, 0.3f, 0.7f, 5);
        FAIL() << "257 tokens were accepted";
    } catch (const StyleTTS2Error &error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::noBucketAvailable);
        EXPECT_STREQ(error.what(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    }
}

// A synthesis whose token-count bucket is still loading holds up no other: a short text on the
// default models is spoken meanwhile.
TEST_F(StyleTTS2SynthesizerTest, ASynthesisWaitingForItsBucketHoldsUpNoOther) {
    const auto o = distinctStyles();
    auto synthesizer = make(o, {64});
    test_support::ModelLoadGate gate("bert_fp16_t64.mlmodelc");
    auto bucketed = std::async(
        std::launch::async, [&] { return synthesizer.synthesize(synthTokenRun(60), mel, 3, 0.3f, 0.7f, 5); });
    ASSERT_TRUE(gate.waitForHeld());
    auto shortText = std::async(
        std::launch::async, [&] { return synthesizer.synthesize(synthTokenRun(10), mel, 3, 0.3f, 0.7f, 5); });
    const bool done = shortText.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    gate.release();
    ASSERT_TRUE(done) << "the 10-token synthesis waited behind the bucket's load";
    EXPECT_FALSE(shortText.get().empty());
    EXPECT_FALSE(bucketed.get().empty());
}

TEST_F(StyleTTS2SynthesizerTest, StyleWeightsBlendPredictedAndReferenceHalves) {
    const auto o = distinctStyles();
    auto synthesizer = make(o);
    const std::vector<int32_t> ids = {0, 43, 50};
    for (const auto &[alpha, beta] : {std::pair{1.0f, 1.0f}, std::pair{0.0f, 0.0f}, std::pair{0.3f, 0.7f}}) {
        const auto audio = synthesizer.synthesize(ids, mel, 3, alpha, beta, 9);
        expectSamplesNear(
            audio, synthEchoExpected(ids, {1, 1, 1}, alpha, beta, o.predictedStyle, o.referenceStyle, o));
    }
    // A weight that is no finite number would make every style value NaN; a finite one far from [0, 1]
    // blends these styles (two apart) past the float range.
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Hostile {
        float alpha, beta;
        const char *named, *requirement;
    };
    const char *finite = "; it must be a finite number";
    const char *blend = "; it must be a weight whose blend of the predicted and reference styles stays finite";
    for (const Hostile c : {Hostile{NAN, 0.7f, "alpha is nan", finite}, Hostile{inf, 0.7f, "alpha is inf", finite},
                            Hostile{0.3f, -inf, "beta is -inf", finite},
                            Hostile{3e38f, 0.7f, "alpha is 3.0000000054977558e+38", blend},
                            Hostile{big, 0.7f, "alpha is 3.4028234663852886e+38", blend},
                            Hostile{0.3f, -big, "beta is -3.4028234663852886e+38", blend}}) {
        try {
            synthesizer.synthesize(ids, mel, 3, c.alpha, c.beta, 9);
            ADD_FAILURE() << c.named << ": accepted";
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(std::string(error.what()), std::string("StyleTTS2 style inference failed: "
                                                             "StyleTTS2Synthesizer: ") +
                                                     c.named + c.requirement);
        }
    }
}

TEST_F(StyleTTS2SynthesizerTest, NoiseComesFromOneSourceAndSeedZeroIsItsReplacement) {
    auto o = distinctStyles();
    o.noiseScale = 1.0f;
    auto synthesizer = make(o);
    const std::vector<int32_t> ids = {0, 43};
    const auto zero = synthesizer.synthesize(ids, mel, 3, 1.0f, 1.0f, 0);
    EXPECT_EQ(zero, synthesizer.synthesize(ids, mel, 3, 1.0f, 1.0f, 0xDEADBEEFCAFEBABEULL));
    EXPECT_NE(zero, synthesizer.synthesize(ids, mel, 3, 1.0f, 1.0f, 1));

    // The sampler echoes noise_in plus the last noises_aux block: 256 values, then 4 x 256, in order.
    StyleTTS2NoiseSource source(0);
    const auto noiseIn = source.nextGaussianArray(256);
    const auto aux = source.nextGaussianArray(4 * 256);
    auto sPred = o.predictedStyle;
    for (std::size_t i = 0; i < 256; ++i)
        sPred[i] += noiseIn[i] + aux[3 * 256 + i];
    expectSamplesNear(zero, synthEchoExpected(ids, {1, 1}, 1.0f, 1.0f, sPred, o.referenceStyle, o));
}

TEST_F(StyleTTS2SynthesizerTest, BertSeesTheIdsPaddedWithZerosAndMaskedToTheRealTokens) {
    auto o = distinctStyles();
    o.embeddingScale = 0.001f;
    auto synthesizer = make(o, {64});
    for (const auto &ids : {std::vector<int32_t>{0, 40, 60}, synthTokenRun(60)}) {
        // The sampler adds 0.001 times the sum of bert_dur: Cb copies of each id plus half its mask.
        float idSum = 0;
        for (int32_t id : ids)
            idSum += static_cast<float>(id);
        auto sPred = o.predictedStyle;
        for (auto &value : sPred)
            value +=
                0.001f * static_cast<float>(o.bertChannels) * (idSum + 0.5f * static_cast<float>(ids.size()));
        const auto audio = synthesizer.synthesize(ids, mel, 3, 1.0f, 1.0f, 2);
        const std::vector<int> oneEach(ids.size(), 1);
        const auto expected = synthEchoExpected(ids, oneEach, 1.0f, 1.0f, sPred, o.referenceStyle, o);
        ASSERT_EQ(audio.size(), expected.size());
        EXPECT_NEAR(audio.back(), expected.back(), 2e-3f) << ids.size();
        EXPECT_NEAR(audio[3 * ids.size()], expected[3 * ids.size()], 2e-3f) << ids.size();
    }
}

TEST_F(StyleTTS2SynthesizerTest, DurationsRoundSigmoidSumsAndFramesShiftByOne) {
    auto o = distinctStyles();
    o.defaultLogits = std::vector<float>(5, 20.0f);                // 5 frames
    o.durationLogits[5] = std::vector<float>(5, -30.0f);           // a sum near 0: still one frame
    o.durationLogits[6] = std::vector<float>(5, 0.0f);             // exactly 2.5: three frames
    o.durationLogits[7] = {-30.0f, -30.0f, -30.0f, -30.0f, -2.0f}; // 0.12: one frame
    auto synthesizer = make(o);
    test_support::LogCapture log("StyleTTS2Synthesizer");
    const std::vector<int32_t> ids = {0, 5, 6, 7};
    const auto audio = synthesizer.synthesize(ids, mel, 3, 0.3f, 0.7f, 3);
    expectSamplesNear(
        audio, synthEchoExpected(ids, {5, 1, 3, 1}, 0.3f, 0.7f, o.predictedStyle, o.referenceStyle, o));
    // The first section is the last text-encoder row (ids times 2) over the 10 frames: frame 0 keeps
    // its own token and the last token's only frame falls away.
    ASSERT_GE(audio.size(), 10u);
    const std::vector<float> firstSection(audio.begin(), audio.begin() + 10);
    EXPECT_EQ(firstSection, (std::vector<float>{0, 0, 0, 0, 0, 0, 10, 12, 12, 12}));
    EXPECT_TRUE(log.has("StyleTTS2 alignment: 4 tokens \u2192 10 frames"));
}

TEST_F(StyleTTS2SynthesizerTest, TheLastFiftySamplesAreTrimmed) {
    struct Case {
        int decoderSamples;
        std::size_t kept;
    };
    for (const Case c : {Case{10, 0}, Case{50, 0}, Case{51, 1}, Case{60, 10}}) {
        auto o = distinctStyles();
        o.fixedSampleCount = c.decoderSamples;
        auto synthesizer = make(o);
        const auto audio = synthesizer.synthesize(std::vector<int32_t>{0, 12}, mel, 3, 1.0f, 1.0f, 1);
        EXPECT_EQ(audio.size(), c.kept) << c.decoderSamples;
        for (float sample : audio)
            EXPECT_FLOAT_EQ(sample, o.predictedStyle[0]);
    }
}

TEST_F(StyleTTS2SynthesizerTest, RefusesShapesTheNextStageCannotTake) {
    struct Case {
        const char *name;
        std::function<void(stages::StageOptions &)> fault;
        std::vector<int32_t> ids;
        int melValues;
        std::string message;
    };
    const Case cases[] = {
        {"empty tokens",
         [](stages::StageOptions &) {},
         {},
         240,
         "StyleTTS2 text_encoder tensor shape mismatch: expected [1, N \u2265 1], got [1, 0]"},
        {"mel size",
         [](stages::StageOptions &) {},
         {0, 4},
         239,
         "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, 3], got 239 values"},
        {"d_en rank",
         [](stages::StageOptions &o) { o.bertDEnRank2 = true; },
         {0, 4},
         240,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 57]"},
        {"three outputs",
         [](stages::StageOptions &o) { o.bertThirdOutput = true; },
         {0, 4},
         240,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {"x_pre rows",
         [](stages::StageOptions &o) { o.decoderPreHalfRows = true; },
         {0, 4},
         240,
         "StyleTTS2 decoder_pre.x_pre tensor shape mismatch: expected [1, 512, 4], got [1, 256, 4]"},
    };
    for (const auto &c : cases) {
        auto o = distinctStyles();
        c.fault(o);
        auto synthesizer = make(o);
        const std::vector<float> badMel(static_cast<std::size_t>(c.melValues), 0.0f);
        try {
            synthesizer.synthesize(c.ids, badMel, 3, 0.3f, 0.7f, 1);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
        fs::remove_all(modelFolder);
    }
}

// The F0 and noise curves and the harmonic source are read against the frames the alignment made: a count
// the frames do not divide, or two curves of other lengths, are refused naming the output (the decoder
// once took them, refusing at its own input or speaking from a shifted source).
TEST_F(StyleTTS2SynthesizerTest, TheSourceOutputsAreCheckedAgainstTheFramesNamingThem) {
    using test_support::OutputShapeFault;
    const fs::path source = modelFolder / "fused_f0n_har_source.mlmodelc";
    auto synthesizer = make(distinctStyles());
    for (const std::string output : {"f0_out", "n_out", "source_har"})
        for (const auto fault : {OutputShapeFault::lastAxisOneShort, OutputShapeFault::lastAxisOneLong,
                                 OutputShapeFault::lastAxisEmpty}) {
            SCOPED_TRACE(output + " " + test_support::describeOutputShapeFault(fault));
            const auto refusal = refusalWithMisshapenOutput(source, output, fault);
            ASSERT_TRUE(refusal) << "accepted";
            EXPECT_EQ(refusal->errorCase(), StyleTTS2Error::Case::inferenceFailed);
            EXPECT_NE(std::string(refusal->what()).find("`" + output + "` holds"), std::string::npos)
                << refusal->what();
        }
}

// Stage outputs returned under another name, of a length the next stage does not take, or empty: the
// call is refused naming the output (a renamed BERT output was read in the place of its neighbour by
// sorted name, others named only the stage or the next stage's input, an empty waveform spoke as silence).
TEST_F(StyleTTS2SynthesizerTest, AStageOutputOfAnotherNameOrShapeIsRefusedNamingIt) {
    using test_support::OutputShapeFault;
    struct Case {
        const char *model;
        std::string output;
        OutputShapeFault fault;
        std::string named;
    };
    const Case cases[] = {
        {"bert_fp16.mlmodelc", "bert_dur", OutputShapeFault::missing, "no output `bert_dur`"},
        {"fused_f0n_har_source.mlmodelc", "f0_out", OutputShapeFault::missing, "no output `f0_out`"},
        {"bert_fp16.mlmodelc", "bert_dur", OutputShapeFault::lastAxisOneLong, "bert.bert_dur tensor shape"},
        {"ref_encoder_fp16.mlmodelc", "ref_s", OutputShapeFault::lastAxisOneShort,
         "ref_encoder.ref_s tensor shape"},
        {"fused_diffusion_sampler_fp16.mlmodelc", "s_pred", OutputShapeFault::lastAxisOneLong,
         "fused_diffusion_sampler.s_pred tensor shape"},
        {"decoder_pre_fp16.mlmodelc", "x_pre", OutputShapeFault::lastAxisOneShort,
         "decoder_pre.x_pre tensor shape"},
        {"decoder_upsample_fp16.mlmodelc", "waveform", OutputShapeFault::lastAxisEmpty,
         "`waveform` holds no values"},
    };
    auto synthesizer = make(distinctStyles());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output + " " + test_support::describeOutputShapeFault(c.fault));
        const auto refusal = refusalWithMisshapenOutput(modelFolder / c.model, c.output, c.fault);
        ASSERT_TRUE(refusal) << "accepted";
        EXPECT_NE(std::string(refusal->what()).find(c.named), std::string::npos) << refusal->what();
    }
}

TEST_F(StyleTTS2SynthesizerTest, AFailedPredictionNamesItsStage) {
    auto synthesizer = make(distinctStyles());
    platform::coreml::setPredictionHookForTesting(
        [](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
            if (model.url().filename() == "duration_predictor_fp16.mlmodelc")
                throw std::runtime_error("scripted fault");
        });
    try {
        synthesizer.synthesize(std::vector<int32_t>{0, 4}, mel, 3, 0.3f, 0.7f, 1);
        FAIL() << "the fault was not reported";
    } catch (const StyleTTS2Error &error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::inferenceFailed);
        EXPECT_STREQ(error.what(), "StyleTTS2 duration_predictor inference failed: scripted fault");
    }
}

TEST_F(StyleTTS2SynthesizerTest, AStoreWithoutModelsIsNotInitialized) {
    StyleTTS2Synthesizer synthesizer(
        std::make_shared<StyleTTS2ModelStore>(folder.path(), MLComputeUnits::cpuOnly));
    try {
        synthesizer.synthesize(std::vector<int32_t>{0, 4}, mel, 3, 0.3f, 0.7f, 1);
        FAIL() << "ran without models";
    } catch (const StyleTTS2Error &error) {
        EXPECT_STREQ(error.what(), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    }
}

// The chain against a plain one that copies every output into a new fp32 array and spreads the
// token features by the alignment product before shifting them: each stage must compute with the
// same values (rounded to half precision wherever it declares fp16 inputs), and the samples must
// match bit for bit.
TEST_F(StyleTTS2SynthesizerTest, StagesSeeWhatAPlainStepByStepChainGivesThem) {
    using namespace StyleTTS2Constants;
    using Inputs = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;
    auto o = distinctStyles();
    o.textChannels = 5;
    o.bertChannels = 6;
    o.dEnChannels = 4;
    o.hiddenLayers = 1;
    o.noiseScale = 0.37f;
    o.embeddingScale = 0.0013f;
    o.defaultLogits = {1.5f, -0.7f, 2.0f}; // two frames
    o.durationLogits[8] = {-9.0f, -9.0f, -9.0f}; // the ids of tokens 1 and 2
    o.durationLogits[15] = {9.0f, 9.0f, 9.0f};
    auto synthesizer = make(o, {64});
    const auto ids = synthTokenRun(60); // the 64-token bucket: BERT pads past the real tokens
    const auto n = static_cast<int64_t>(ids.size());
    const int64_t t = 64;
    const int melFrames = 7;
    std::vector<float> referenceMel;
    for (int i = 0; i < melNMels * melFrames; ++i)
        referenceMel.push_back(std::sin(0.37f * static_cast<float>(i)));
    const float alpha = 0.3f, beta = 0.7f;
    const uint64_t seed = 11;

    const auto run = [](const StyleTTS2ModelStore::ModelPtr &model, const Inputs &inputs) {
        return model->prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    };
    const auto read = [](const std::shared_ptr<platform::coreml::MLFeatureProvider> &features,
                         const std::string &name) {
        return StyleTTS2MultiArray::extractFloats(*features->featureValue(name)->multiArrayValue());
    };
    const auto floats = [](const std::vector<float> &values, std::vector<int64_t> shape) {
        return StyleTTS2MultiArray::makeFloat32(values, shape);
    };
    const auto ints = [](const std::vector<int32_t> &values, std::vector<int64_t> shape) {
        return StyleTTS2MultiArray::makeInt32(values, shape);
    };

    test_support::PredictionRecorder plain{test_support::PredictionRecorder::ForReplay{}};
    const std::vector<int32_t> zeros(ids.size(), 0);
    const auto text = run(store->textEncoder(), {{"tokens", ints(ids, {1, n})},
                                                 {"input_lengths", ints({static_cast<int32_t>(n)}, {1})},
                                                 {"text_mask", ints(zeros, {1, n})}});
    const auto tEn = read(text, "t_en");
    std::vector<int32_t> paddedIds(ids), mask(ids.size(), 1);
    paddedIds.resize(t, 0);
    mask.resize(t, 0);
    const auto bert = run(store->bertModel(static_cast<int>(n)),
                          {{"tokens", ints(paddedIds, {1, t})}, {"attention_mask", ints(mask, {1, t})}});
    const auto dEnFull = read(bert, "d_en");
    std::vector<float> dEn;
    for (int64_t c = 0; c < o.dEnChannels; ++c)
        dEn.insert(dEn.end(), dEnFull.begin() + c * t, dEnFull.begin() + c * t + n);
    const auto refS = read(run(store->refEncoder(), {{"mel", floats(referenceMel, {1, 1, melNMels, melFrames})}}),
                           "ref_s");
    StyleTTS2NoiseSource noise(seed);
    const auto noiseIn = noise.nextGaussianArray(styleDim);
    const auto noisesAux = noise.nextGaussianArray(4 * styleDim);
    const auto sPred = read(run(store->samplerModel(static_cast<int>(n)),
                                {{"noise_in", floats(noiseIn, {1, 1, styleDim})},
                                 {"noises_aux", floats(noisesAux, {4, 1, 1, styleDim})},
                                 {"embedding", floats(read(bert, "bert_dur"), {1, t, o.bertChannels})},
                                 {"features", floats(refS, {1, styleDim})}}),
                            "s_pred");
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
    const auto duration = run(store->durationPredictor(), {{"d_en", floats(dEn, {1, o.dEnChannels, n})},
                                                           {"s", floats(style.s128, {1, refSplit})},
                                                           {"text_mask", ints(zeros, {1, n})}});
    const auto durations =
        StyleTTS2GlueOps::roundDurations(*duration->featureValue("duration_logits")->multiArrayValue());
    ASSERT_EQ(durations.size(), ids.size());
    EXPECT_EQ((std::vector<int>(durations.begin(), durations.begin() + 4)), (std::vector<int>{2, 1, 3, 2}));
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const int frames = alignment.totalFrames;
    const auto spread = [&](const std::vector<float> &features, int channels) {
        return StyleTTS2GlueOps::hifiganShift(StyleTTS2GlueOps::matmulAligned(features, channels, static_cast<int>(n),
                                                                              alignment.matrix, frames),
                                              channels, frames);
    };
    const auto en =
        spread(StyleTTS2GlueOps::transposeLast2D(read(duration, "d"), static_cast<int>(n), o.dEnChannels),
               o.dEnChannels);
    const auto source = run(store->fusedF0nHarSource(), {{"en", floats(en, {1, o.dEnChannels, frames})},
                                                         {"s", floats(style.s128, {1, refSplit})}});
    const auto f0 = read(source, "f0_out");
    const auto noiseCurve = read(source, "n_out");
    const auto har = read(source, "source_har");
    const auto pre = run(store->decoderPre(),
                         {{"asr", floats(spread(tEn, o.textChannels), {1, o.textChannels, frames})},
                          {"f0_pred", floats(f0, {1, static_cast<int64_t>(f0.size())})},
                          {"n_pred", floats(noiseCurve, {1, static_cast<int64_t>(noiseCurve.size())})},
                          {"ref", floats(style.ref128, {1, refSplit})}});
    auto expected = read(run(store->decoderUpsample(),
                             {{"x_pre", floats(read(pre, "x_pre"), {1, 512, 2 * static_cast<int64_t>(frames)})},
                              {"ref", floats(style.ref128, {1, refSplit})},
                              {"har_source", floats(har, {1, 1, static_cast<int64_t>(har.size())})}}),
                         "waveform");
    ASSERT_GT(expected.size(), static_cast<std::size_t>(tailTrimSamples));
    expected.resize(expected.size() - tailTrimSamples);
    plain.stop();

    test_support::PredictionRecorder chain{test_support::PredictionRecorder::ForReplay{}};
    const auto samples = synthesizer.synthesize(ids, referenceMel, melFrames, alpha, beta, seed);
    chain.stop();
    EXPECT_EQ(testsupport::floatBits(samples), testsupport::floatBits(expected));
    ASSERT_EQ(chain.calls().size(), 8u);
    testsupport::expectSameModelInputs(chain.calls(), plain.calls(), [](const platform::coreml::MLMultiArray &array) {
        return StyleTTS2MultiArray::extractFloats(array);
    });
}

} // namespace
} // namespace DuzezorEduzu
