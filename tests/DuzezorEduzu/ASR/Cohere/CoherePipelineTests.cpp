#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"

#include <gtest/gtest.h>

#include <limits>

#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using DuzezorEduzu::CohereAsrError;
using DuzezorEduzu::CohereMelSpectrogram;
using DuzezorEduzu::CoherePipeline;
using platform::coreml::MLMultiArrayDataType;
namespace cohere = DuzezorEduzu::CohereAsrConfig;

constexpr int64_t eos = 3;
const std::vector<int64_t> englishPrompt = {13764, 7, 4, 16, 62, 62, 5, 9, 11, 13};

std::shared_ptr<const CohereMelSpectrogram> cohereTestFrontEnd(int64_t bands = 128) {
    return std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
        16000, 400, 160, bands, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f});
}

std::vector<float> cohereTestAudio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) +
                     0.1f * std::sin(0.011f * static_cast<float>(i % 7919));
    return samples;
}

// What the models saw, call by call.
struct CohereDecoderCall {
    int64_t inputId = 0, positionId = 0;
    std::vector<float> selfMask, crossMask;
    MLMultiArrayDataType cacheType = MLMultiArrayDataType::Float32;
    MLMultiArrayDataType maskType = MLMultiArrayDataType::Float32;
    // Per layer, the first, a middle and the last element of each cache.
    std::vector<std::vector<float>> keySamples, valueSamples;
};

struct CohereEncoderCall {
    int64_t featureLength = 0;
    std::vector<float> features;
};

class CohereModelRecorder {
public:
    explicit CohereModelRecorder(bool keepFeatures = false) {
        platform::coreml::setPredictionHookForTesting(
            [this, keepFeatures](const platform::coreml::MLModel &model,
                                 const platform::coreml::MLFeatureProvider &in) {
                const auto array = [&](const std::string &name) {
                    return in.featureValue(name)->multiArrayValue();
                };
                std::lock_guard lock(mutex_);
                if (model.url().filename() == "cohere_encoder.mlmodelc") {
                    CohereEncoderCall call;
                    call.featureLength = static_cast<int64_t>(array("feature_length")->value(0));
                    if (keepFeatures)
                        call.features = array("input_features")->toFloatVector();
                    encoderCalls.push_back(std::move(call));
                    return;
                }
                CohereDecoderCall call;
                call.inputId = static_cast<int64_t>(array("input_id")->value(0));
                call.positionId = static_cast<int64_t>(array("position_id")->value(0));
                call.selfMask = array("attention_mask")->toFloatVector();
                call.crossMask = array("cross_attention_mask")->toFloatVector();
                call.maskType = array("attention_mask")->dataType();
                if (in.featureValue("k_cache_0"))
                    call.cacheType = array("k_cache_0")->dataType();
                for (int i = 0; i < 8; ++i) {
                    for (const char *kind : {"k_cache_", "v_cache_"}) {
                        const auto value = in.featureValue(kind + std::to_string(i));
                        std::vector<float> samples;
                        if (value) {
                            const auto &cache = *value->multiArrayValue();
                            for (int64_t at : {int64_t{0}, cache.count() / 2 + 7, cache.count() - 1})
                                samples.push_back(static_cast<float>(cache.value(at)));
                        }
                        (kind[0] == 'k' ? call.keySamples : call.valueSamples).push_back(samples);
                    }
                }
                decoderCalls.push_back(std::move(call));
            });
    }
    ~CohereModelRecorder() { platform::coreml::setPredictionHookForTesting({}); }
    CohereModelRecorder(const CohereModelRecorder &) = delete;
    CohereModelRecorder &operator=(const CohereModelRecorder &) = delete;

    std::vector<CohereEncoderCall> encoderCalls;
    std::vector<CohereDecoderCall> decoderCalls;

private:
    std::mutex mutex_;
};

// One folder with an encoder, a decoder and a vocabulary.
struct CohereTestModels {
    test_support::TempFolder folder{"cohere"};
    CoherePipeline::LoadedModels models;

    explicit CohereTestModels(const test_support::CohereTestDecoderShape &decoder,
                              const test_support::CohereTestEncoderShape &encoder = {}) {
        test_support::cohereTestEncoder(folder.path(), encoder);
        test_support::cohereTestDecoder(folder.path(), decoder);
        test_support::cohereTestVocabulary(
            folder.path(), R"({"20": "\u2581one", "21": "\u2581two", "22": "\u2581three", "40": "!"})");
        models = CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(),
                                            decoder.staticSelfMask ? CoherePipeline::DecoderVariant::v2
                                                                   : CoherePipeline::DecoderVariant::v1,
                                            platform::coreml::MLComputeUnits::cpuOnly);
    }
};

// Steps 0...8 predict things that must be thrown away; the transcript starts at step 9.
std::vector<int64_t> cohereScript(std::vector<int64_t> fromStepNine) {
    std::vector<int64_t> steps = {7, 8, eos, 9, 10, eos, 11, 12, eos};
    steps.insert(steps.end(), fromStepNine.begin(), fromStepNine.end());
    return steps;
}

template <typename Call> CohereAsrError cohereErrorOf(Call &&call) {
    try {
        call();
    } catch (const CohereAsrError &error) {
        return error;
    }
    ADD_FAILURE() << "no CohereAsrError";
    return CohereAsrError(CohereAsrError::Case::generationFailed, "none");
}

TEST(CoherePipelineTest, DecodesAfterThePromptAndStopsAtTheEndToken) {
    CohereTestModels set({.steps = cohereScript({20, 21, 22, 20, eos, 21})});
    CohereModelRecorder recorder;
    const CoherePipeline pipeline(cohereTestFrontEnd());
    const auto result =
        pipeline.transcribe(cohereTestAudio(16000), set.models, cohere::Language::english, 50, 1.0f, 0);

    EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{20, 21, 22, 20}));
    EXPECT_EQ(result.text, "one two three one");
    EXPECT_GE(result.encoderSeconds, 0.0);
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);

    ASSERT_EQ(recorder.encoderCalls.size(), 1u);
    EXPECT_EQ(recorder.encoderCalls[0].featureLength, 100);
    // The prompt, then each chosen token; the step that chose the end token was the last.
    const std::vector<int64_t> fed = {13764, 7, 4, 16, 62, 62, 5, 9, 11, 13, 20, 21, 22, 20};
    ASSERT_EQ(recorder.decoderCalls.size(), fed.size());
    const int64_t validFrames = 13; // ceil(100 * 438 / 3500)
    for (std::size_t k = 0; k < fed.size(); ++k) {
        const auto &call = recorder.decoderCalls[k];
        SCOPED_TRACE("step " + std::to_string(k));
        EXPECT_EQ(call.inputId, fed[k]);
        EXPECT_EQ(call.positionId, static_cast<int64_t>(k));
        ASSERT_EQ(call.crossMask.size(), 438u);
        for (int64_t t = 0; t < 438; ++t)
            ASSERT_EQ(call.crossMask[static_cast<std::size_t>(t)], t < validFrames ? 0.0f : -10000.0f) << t;
        ASSERT_EQ(call.selfMask.size(), 108u);
        for (std::size_t j = 0; j < 108; ++j)
            ASSERT_EQ(call.selfMask[j], j <= k ? 0.0f : -10000.0f) << j;
        // Each cache is the previous step's output: k additions of the layer's step.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(call.keySamples[static_cast<std::size_t>(i)],
                      std::vector<float>(3, static_cast<float>(k * (i + 1))));
            EXPECT_EQ(call.valueSamples[static_cast<std::size_t>(i)],
                      std::vector<float>(3, static_cast<float>(k * (i + 9))));
        }
    }
}

TEST(CoherePipelineTest, TheGrowingSelfMaskOfTheFirstExport) {
    CohereTestModels set({.staticSelfMask = false, .steps = cohereScript({20, 21, eos})});
    CohereModelRecorder recorder;
    const CoherePipeline pipeline(cohereTestFrontEnd());
    const auto result =
        pipeline.transcribe(cohereTestAudio(8000), set.models, cohere::Language::english, 50, 1.0f, 0);
    EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{20, 21}));
    ASSERT_EQ(recorder.decoderCalls.size(), 12u);
    for (std::size_t k = 0; k < recorder.decoderCalls.size(); ++k)
        EXPECT_EQ(recorder.decoderCalls[k].selfMask, std::vector<float>(k + 1, 0.0f)) << k;
}

TEST(CoherePipelineTest, TheTokenBudget) {
    std::vector<int64_t> endless(120, 21);
    for (std::size_t i = 0; i < endless.size(); i += 2)
        endless[i] = 20;
    const struct {
        int64_t maxNewTokens;
        std::size_t calls, tokens;
    } cases[] = {{0, 10, 1},
                 {3, 13, 4},
                 {98, 108, 99},
                 {200, 108, 99},
                 // A caller's "no limit": the budget is the sequence's, not a sum that wrapped to nothing.
                 {std::numeric_limits<int64_t>::max(), 108, 99},
                 {std::numeric_limits<int64_t>::max() - 5, 108, 99}};
    CohereTestModels set({.steps = cohereScript(endless)});
    const CoherePipeline pipeline(cohereTestFrontEnd());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxNewTokens);
        CohereModelRecorder recorder;
        const auto result = pipeline.transcribe(cohereTestAudio(4000), set.models, cohere::Language::english,
                                                c.maxNewTokens, 1.0f, 0);
        EXPECT_EQ(recorder.decoderCalls.size(), c.calls);
        ASSERT_EQ(result.tokenIds.size(), c.tokens);
        EXPECT_EQ(result.tokenIds.front(), 20);
        EXPECT_EQ(result.tokenIds.back(), c.tokens % 2 == 1 ? 20 : 21);
    }

    CohereModelRecorder recorder;
    const auto refused = cohereErrorOf([&] {
        pipeline.transcribe(cohereTestAudio(4000), set.models, cohere::Language::english, -1, 1.0f, 0);
    });
    EXPECT_EQ(refused.errorCase(), CohereAsrError::Case::invalidInput);
    EXPECT_STREQ(refused.what(), "Invalid input: maxNewTokens must not be negative");
    EXPECT_TRUE(recorder.encoderCalls.empty());
}

TEST(CoherePipelineTest, TheNgramBanSeesEveryTokenFedBefore) {
    // A banned target leaves its neighbours scoring best (the lower one wins the tie). Prompt token 16
    // was fed before step 9; the 21 fed at step 12 is not yet history when step 12 chooses.
    CohereTestModels set({.steps = cohereScript({16, 20, 21, 21, 20, eos})});
    const CoherePipeline pipeline(cohereTestFrontEnd());
    const auto audio = cohereTestAudio(4000);
    EXPECT_EQ(pipeline.transcribe(audio, set.models, cohere::Language::english, 20, 1.0f, 0).tokenIds,
              (std::vector<int64_t>{16, 20, 21, 21, 20}));
    EXPECT_EQ(pipeline.transcribe(audio, set.models, cohere::Language::english, 20, 1.0f, 1).tokenIds,
              (std::vector<int64_t>{15, 20, 21, 21, 19}));
}

TEST(CoherePipelineTest, TheCacheTypeFollowsTheDecoderDeclaration) {
    for (const char *dtype : {"fp16", "fp32"}) {
        SCOPED_TRACE(dtype);
        CohereTestModels set({.dtype = dtype, .steps = cohereScript({22, eos})});
        CohereModelRecorder recorder;
        const CoherePipeline pipeline(cohereTestFrontEnd());
        EXPECT_EQ(
            pipeline.transcribe(cohereTestAudio(4000), set.models, cohere::Language::german, 5, 1.0f, 0).text,
            "three");
        const auto expected =
            std::string(dtype) == "fp16" ? MLMultiArrayDataType::Float16 : MLMultiArrayDataType::Float32;
        ASSERT_FALSE(recorder.decoderCalls.empty());
        EXPECT_EQ(recorder.decoderCalls[0].cacheType, expected);
        EXPECT_EQ(recorder.decoderCalls[0].maskType, expected);
        EXPECT_EQ(recorder.decoderCalls[4].inputId, 76); // German
    }
}

TEST(CoherePipelineTest, AudioLengthAndLongAudioChunks) {
    CohereTestModels set({.steps = cohereScript({20, 21, 22, 21, 20, eos})});
    const CoherePipeline pipeline(cohereTestFrontEnd());

    const auto tooShort = cohereErrorOf([&] {
        pipeline.transcribe(cohereTestAudio(159), set.models, cohere::Language::english, 5, 1.0f, 0);
    });
    EXPECT_EQ(tooShort.errorCase(), CohereAsrError::Case::invalidInput);
    EXPECT_STREQ(tooShort.what(), "Invalid input: Audio too short to extract mel features");
    {
        CohereModelRecorder recorder;
        EXPECT_EQ(
            pipeline.transcribe(cohereTestAudio(160), set.models, cohere::Language::english, 5, 1.0f, 0).text,
            "one two three two one");
        ASSERT_EQ(recorder.encoderCalls.size(), 1u);
        EXPECT_EQ(recorder.encoderCalls[0].featureLength, 1);
        EXPECT_EQ(recorder.decoderCalls[0].crossMask[0], 0.0f);
        EXPECT_EQ(recorder.decoderCalls[0].crossMask[1], -10000.0f);
    }

    const struct {
        const char *name;
        std::size_t samples;
        bool longForm;
        std::vector<std::pair<std::size_t, std::size_t>> chunks; // [start, end) of each encoder pass
    } cases[] = {
        {"35 s in one pass", 560000, true, {{0, 560000}}},
        {"one sample more makes two chunks", 560001, true, {{0, 560000}, {480000, 560001}}},
        {"40 s in two chunks", 640000, true, {{0, 560000}, {480000, 640000}}},
        {"transcribe keeps the first 35 s", 640000, false, {{0, 640000}}},
    };
    const auto audio = cohereTestAudio(640000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> input(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(c.samples));
        CohereModelRecorder recorder(true);
        const auto result =
            c.longForm ? pipeline.transcribeLong(input, set.models, cohere::Language::english, 5, 1.0f, 0)
                       : pipeline.transcribe(input, set.models, cohere::Language::english, 5, 1.0f, 0);
        // Every chunk decodes the same five tokens, so the join keeps one copy.
        EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{20, 21, 22, 21, 20}));
        ASSERT_EQ(recorder.encoderCalls.size(), c.chunks.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto [start, end] = c.chunks[i];
            const std::vector<float> chunk(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                           audio.begin() + static_cast<std::ptrdiff_t>(end));
            const auto features = pipeline.melExtractor().compute(chunk);
            const auto [expected, length] =
                CohereMelSpectrogram::padOrTruncate(features.mel, features.validFrames, 3500);
            EXPECT_EQ(recorder.encoderCalls[i].featureLength,
                      std::min<int64_t>(static_cast<int64_t>(end - start) / 160, 3500));
            EXPECT_EQ(recorder.encoderCalls[i].featureLength, length);
            const auto &seen = recorder.encoderCalls[i].features;
            ASSERT_EQ(seen.size(), 128u * 3500u);
            for (std::size_t m = 0; m < 128; ++m)
                for (std::size_t t = 0; t < 3500; t += 97)
                    ASSERT_EQ(seen[m * 3500 + t], expected[m][t])
                        << "chunk " << i << " band " << m << " frame " << t;
        }
    }
}

TEST(CoherePipelineTest, LoadingLogsAndReadsTheVocabulary) {
    test_support::TempFolder folder("cohere");
    const auto encoders = folder.path() / "enc", decoders = folder.path() / "dec",
               vocabs = folder.path() / "voc";
    test_support::cohereTestEncoder(encoders);
    test_support::cohereTestDecoder(decoders, {.staticSelfMask = false});
    test_support::cohereTestVocabulary(vocabs,
                                       R"({"5": "a", "+6": "b", "-7": "c", "x8": "d", "9.0": "e", "": "f"})");
    test_support::LogCapture log("CoherePipeline");
    const auto models =
        CoherePipeline::loadModels(encoders, decoders, vocabs, CoherePipeline::DecoderVariant::v1,
                                   platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoderVariant, CoherePipeline::DecoderVariant::v1);
    EXPECT_EQ(models.vocabulary, (std::unordered_map<int64_t, std::string>{{5, "a"}, {6, "b"}, {-7, "c"}}));
    EXPECT_EQ(models.encoder->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Loading encoder from " + (encoders / "cohere_encoder.mlmodelc").string(),
                  "Loading decoder from " + (decoders / "cohere_decoder_cache_external.mlmodelc").string(),
                  "Loaded vocabulary with 3 tokens",
              }));
}

TEST(CoherePipelineTest, RefusedModelsAndVocabularies) {
    test_support::TempFolder folder("cohere");
    const auto &root = folder.path();
    test_support::cohereTestEncoder(root);
    test_support::cohereTestDecoder(root, {.staticSelfMask = false});
    test_support::cohereTestDecoder(root / "plain", {.withKeyCacheInput = false});
    const auto load = [&](const std::filesystem::path &decoders, CoherePipeline::DecoderVariant variant) {
        return cohereErrorOf([&] {
            CoherePipeline::loadModels(root, decoders, root, variant,
                                       platform::coreml::MLComputeUnits::cpuOnly);
        });
    };
    const auto missing = load(root, CoherePipeline::DecoderVariant::v2);
    EXPECT_EQ(missing.errorCase(), CohereAsrError::Case::modelNotFound);
    EXPECT_EQ(missing.errorDescription(), "Model not found: Decoder not found at " +
                                              (root / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                              " (variant: v2).");
    const auto notCacheExternal = load(root / "plain", CoherePipeline::DecoderVariant::v2);
    EXPECT_EQ(notCacheExternal.errorCase(), CohereAsrError::Case::decodingFailed);
    EXPECT_EQ(notCacheExternal.errorDescription(),
              "Decoding failed: Decoder at " +
                  (root / "plain/cohere_decoder_cache_external_v2.mlmodelc").string() +
                  " is not cache-external (missing k_cache_0).");

    for (const char *json : {R"(["a", "b"])", R"({"5": "a", "6": 7})", R"({"5": null})", R"("text")"}) {
        test_support::cohereTestVocabulary(root, json);
        const auto bad = load(root, CoherePipeline::DecoderVariant::v1);
        EXPECT_EQ(bad.errorDescription(), "Model not found: Invalid vocab.json format") << json;
    }
    // Unreadable JSON is the parser's own error.
    test_support::cohereTestVocabulary(root, "{\"5\": ");
    EXPECT_THROW(CoherePipeline::loadModels(root, root, root, CoherePipeline::DecoderVariant::v1,
                                            platform::coreml::MLComputeUnits::cpuOnly),
                 std::exception);
    try {
        CoherePipeline::loadModels(root, root, root, CoherePipeline::DecoderVariant::v1,
                                   platform::coreml::MLComputeUnits::cpuOnly);
    } catch (const CohereAsrError &) {
        ADD_FAILURE() << "a parse error became a CohereAsrError";
    } catch (const std::exception &) {
    }
}

TEST(CoherePipelineTest, ModelOutputsThatBreakTheContract) {
    const CoherePipeline pipeline(cohereTestFrontEnd());
    const auto audio = cohereTestAudio(4000);
    const struct {
        const char *name;
        test_support::CohereTestDecoderShape decoder;
        test_support::CohereTestEncoderShape encoder;
        CohereAsrError::Case errorCase;
        const char *description;
    } cases[] = {
        {"no logits",
         {.withLogits = false},
         {},
         CohereAsrError::Case::decodingFailed,
         "Decoding failed: Decoder output missing 'logits'"},
        {"no cache of layer 5",
         {.missingCacheOutput = 5},
         {},
         CohereAsrError::Case::decodingFailed,
         "Decoding failed: Decoder output missing 'v_cache_5_out'"},
        {"no hidden states",
         {},
         {.withHiddenStates = false},
         CohereAsrError::Case::encodingFailed,
         "Encoding failed: Encoder output missing 'hidden_states'"},
        {"flat hidden states",
         {},
         {.flatHiddenStates = true},
         CohereAsrError::Case::encodingFailed,
         "Encoding failed: Encoder output `hidden_states` has shape [438], expected [1, 438, any]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CohereTestModels set(c.decoder, c.encoder);
        const auto error = cohereErrorOf(
            [&] { pipeline.transcribe(audio, set.models, cohere::Language::english, 5, 1.0f, 0); });
        EXPECT_EQ(error.errorCase(), c.errorCase);
        EXPECT_STREQ(error.what(), c.description);
    }

    const auto wrongBands = cohereErrorOf([] { CoherePipeline pipeline80(cohereTestFrontEnd(80)); });
    EXPECT_EQ(wrongBands.errorCase(), CohereAsrError::Case::invalidInput);
    EXPECT_STREQ(wrongBands.what(), "Invalid input: Mel front end must produce 128 bands, not 80");
}

// A penalty of 0 or below makes the tokens already fed the best ones, and NaN hides them: both are
// refused before any model runs, as is a model set without its encoder or decoder.
TEST(CoherePipelineTest, SettingsAndModelSetsThatCannotDecodeAreRefused) {
    CohereTestModels set({.steps = cohereScript({20, 21, 22, eos})});
    const CoherePipeline pipeline(cohereTestFrontEnd());
    const auto shortAudio = cohereTestAudio(16000);
    const auto longAudio = cohereTestAudio(560001);
    CoherePipeline::LoadedModels noEncoder = set.models, noDecoder = set.models;
    noEncoder.encoder.reset();
    noDecoder.decoder.reset();
    const struct {
        const char *name;
        const CoherePipeline::LoadedModels *models;
        float penalty;
        CohereAsrError::Case errorCase;
        std::string description;
    } cases[] = {
        {"zero", &set.models, 0.0f, CohereAsrError::Case::invalidInput,
         "Invalid input: CoherePipeline: repetitionPenalty is 0; it must be a finite number above 0"},
        {"negative", &set.models, -1.0f, CohereAsrError::Case::invalidInput,
         "Invalid input: CoherePipeline: repetitionPenalty is -1; it must be a finite number above 0"},
        {"nan", &set.models, std::numeric_limits<float>::quiet_NaN(), CohereAsrError::Case::invalidInput,
         "Invalid input: CoherePipeline: repetitionPenalty is nan; it must be a finite number above 0"},
        {"infinite", &set.models, std::numeric_limits<float>::infinity(), CohereAsrError::Case::invalidInput,
         "Invalid input: CoherePipeline: repetitionPenalty is inf; it must be a finite number above 0"},
        {"no encoder", &noEncoder, 1.0f, CohereAsrError::Case::modelNotFound,
         "Model not found: Encoder is missing"},
        {"no decoder", &noDecoder, 1.0f, CohereAsrError::Case::modelNotFound,
         "Model not found: Decoder is missing"},
    };
    for (const auto &c : cases) {
        for (const auto *audio : {&shortAudio, &longAudio}) {
            SCOPED_TRACE(std::string(c.name) + (audio == &longAudio ? ", long" : ", short"));
            const CohereModelRecorder recorder;
            const auto error = cohereErrorOf([&] {
                pipeline.transcribeLong(*audio, *c.models, cohere::Language::english, 20, c.penalty, 0);
            });
            EXPECT_EQ(error.errorCase(), c.errorCase);
            EXPECT_EQ(std::string(error.what()), c.description);
            EXPECT_TRUE(recorder.encoderCalls.empty());
            EXPECT_TRUE(recorder.decoderCalls.empty());
        }
    }
    EXPECT_EQ(pipeline.transcribe(shortAudio, set.models, cohere::Language::english, 20, 1.5f, 0).text,
              "one two three");
}

TEST(CoherePipelineTest, CallsRunSideBySideOnOnePipeline) {
    CohereTestModels first({.steps = cohereScript({20, 21, 22, eos})});
    CohereTestModels second(
        {.dtype = "fp32", .staticSelfMask = false, .steps = cohereScript({22, 22, 40, 21, eos})});
    const CoherePipeline pipeline(cohereTestFrontEnd());
    const auto audio = cohereTestAudio(48000);
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] {
            const auto &models = i % 2 == 0 ? first.models : second.models;
            texts[i] = pipeline.transcribeLong(audio, models, cohere::Language::english, 20, 1.0f, 0).text;
        });
    for (auto &thread : threads)
        thread.join();
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], i % 2 == 0 ? "one two three" : "three three! two") << i;
}

TEST(CoherePipelineTest, DecoderVariants) {
    EXPECT_EQ(CoherePipeline::compiledFileName(CoherePipeline::DecoderVariant::v2),
              "cohere_decoder_cache_external_v2.mlmodelc");
    EXPECT_EQ(CoherePipeline::compiledFileName(CoherePipeline::DecoderVariant::v1),
              "cohere_decoder_cache_external.mlmodelc");
    EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(CoherePipeline::DecoderVariant::v2));
    EXPECT_FALSE(CoherePipeline::usesStaticSelfMask(CoherePipeline::DecoderVariant::v1));
    std::ostringstream printed;
    printed << CoherePipeline::DecoderVariant::v2 << " " << CoherePipeline::DecoderVariant::v1;
    EXPECT_EQ(printed.str(), "v2 v1");
}

} // namespace
