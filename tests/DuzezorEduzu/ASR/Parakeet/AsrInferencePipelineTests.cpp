#include "tests/DuzezorEduzu/ASR/Parakeet/AsrModelsTestSupport.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/sys/SystemLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <numeric>

using namespace DuzezorEduzu;
using namespace tokencoded;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Three seconds of speech whose first syllable starts after what an under-reporting preprocessor admits.
std::vector<float> paddedSpeech(const std::vector<int> &symbols, int *validLength) {
    std::vector<float> audio = speak(symbols, 0.5f, 10, 37 - 6 * static_cast<int>(symbols.size()));
    *validLength = static_cast<int>(audio.size());
    audio.resize(kWindow, 0.0f);
    return audio;
}

class AsrInferencePipelineTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
    std::unique_ptr<AsrManager> manager(const ModelSetOptions &options) {
        return std::make_unique<AsrManager>(ASRConfig::defaults(), buildModelSet(folder_.path(), options));
    }
    testsupport::AudioFixtureFolder folder_;
};

} // namespace

TEST_F(AsrInferencePipelineTest, EmptyDecodeOfSpeechIsRecoveredWithTheFullMelLength) {
    auto asr = manager({.report = LengthReport::underReported});
    int valid = 0;
    const std::vector<float> audio = paddedSpeech({1, 2, 3}, &valid);
    ASSERT_EQ(valid, 47 * kFrame);
    TdtDecoderState state = TdtDecoderState::make(2);
    test_support::LogCapture log("");
    InferenceResult result =
        AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, valid, std::nullopt, state, {}, {});
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(result.encoderSequenceLength, kFrames);
    EXPECT_EQ(result.hypothesis.timestamps, (std::vector<int>{10, 16, 22}));
    EXPECT_EQ(
        log.containing("Empty decode of"),
        (std::vector<std::string>{
            "Empty decode of 3.76 s of speech recovered with the encoderFull length policy: 3 tokens"}));
    // The caller's state is the retry's.
    EXPECT_EQ(state.lastToken, 3);
}

TEST_F(AsrInferencePipelineTest, NonCredibleRetryIsRefused) {
    auto asr = manager({.report = LengthReport::underReported, .confidence = 0.69f});
    int valid = 0;
    const std::vector<float> audio = paddedSpeech({1, 2, 3}, &valid);
    TdtDecoderState state = TdtDecoderState::make(2);
    test_support::LogCapture log("");
    InferenceResult result =
        AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, valid, std::nullopt, state, {}, {});
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    EXPECT_TRUE(log.containing("Empty decode of").empty());
    EXPECT_FALSE(state.lastToken.has_value()); // as the first pass left it
}

TEST_F(AsrInferencePipelineTest, NoRecoveryForOneTokenShortAudioOrOlderModels) {
    int valid = 0;
    {
        // One token is not credible, whatever its confidence.
        auto asr = manager({.report = LengthReport::underReported});
        const std::vector<float> audio = paddedSpeech({4}, &valid);
        TdtDecoderState state = TdtDecoderState::make(2);
        EXPECT_TRUE(
            AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, valid, std::nullopt, state, {}, {})
                .hypothesis.ySequence.empty());
    }
    {
        // Under two seconds: never retried.
        auto asr = manager({.report = LengthReport::underReported});
        std::vector<float> audio = speak({1, 2}, 0.5f, 10, 0);
        ASSERT_LT(audio.size(), 32000u);
        const int length = static_cast<int>(audio.size());
        audio.resize(kWindow, 0.0f);
        TdtDecoderState state = TdtDecoderState::make(2);
        test_support::LogCapture log("");
        EXPECT_TRUE(
            AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, length, std::nullopt, state, {}, {})
                .hypothesis.ySequence.empty());
    }
    {
        // Japanese models are never retried either.
        auto asr = manager({.report = LengthReport::underReported, .version = AsrModelVersion::tdtJa});
        const std::vector<float> audio = paddedSpeech({1, 2, 3}, &valid);
        TdtDecoderState state = TdtDecoderState::make(2);
        test_support::LogCapture log("");
        DecoderArguments english;
        english.language = Language::english;
        EXPECT_TRUE(AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, valid, std::nullopt,
                                                                        state, english, {})
                        .hypothesis.ySequence.empty());
        EXPECT_EQ(log.containing("Ignoring `language` hint for tdtJa").size(), 1u);
    }
}

TEST_F(AsrInferencePipelineTest, LengthPoliciesReachTheModelsAndTheDecoder) {
    auto asr = manager({});
    // Onsets at frames 2, 8, 14, 20 and 32; a trimmed tail of 40000 samples keeps 28 frames.
    std::vector<float> audio = speak({1, 2, 3, 4}, 0.5f, 2, 8);
    appendSyllable(audio, 5, 4, 0.5f);
    audio.resize(kWindow, 0.0f);
    TdtDecoderState state = TdtDecoderState::make(2);
    auto trimmed = AsrInferencePipeline::runInference(
        *asr, audio, 40000, std::nullopt, InferenceLengthPolicy(InferenceLengthPolicy::trimmedTail), state,
        {}, {});
    // 35840 samples are 28 frames: the preprocessor is told so, and so is the decoder.
    EXPECT_EQ(trimmed.encoderSequenceLength, 28);
    EXPECT_EQ(trimmed.hypothesis.ySequence, (std::vector<int>{1, 2, 3, 4}));
    TdtDecoderState fresh = TdtDecoderState::make(2);
    auto whole = AsrInferencePipeline::runInference(
        *asr, audio, 80000, std::nullopt, InferenceLengthPolicy(InferenceLengthPolicy::preprocessorFull),
        fresh, {}, {});
    EXPECT_EQ(whole.encoderSequenceLength, kFrames);  // the whole window declared
    EXPECT_EQ(whole.hypothesis.ySequence.size(), 5u); // the decoder reads ceil(80000 / 1280) = 63 frames
    TdtDecoderState third = TdtDecoderState::make(2);
    auto given =
        AsrInferencePipeline::runInference(*asr, audio, 80000, 12, InferenceLengthPolicy(), third, {}, {});
    EXPECT_EQ(given.hypothesis.ySequence, (std::vector<int>{1, 2})); // frames 2 and 8 only
}

TEST_F(AsrInferencePipelineTest, EncoderInputs) {
    auto asr = manager({.encoderExtraInput = true});
    std::vector<float> audio = speak({1, 2}, 0.5f);
    audio.resize(kWindow, 0.0f);
    TdtDecoderState state = TdtDecoderState::make(2);
    // "audio_length" is found in the preprocessor's own input.
    EXPECT_EQ(AsrInferencePipeline::runInference(*asr, audio, std::nullopt, std::nullopt, {}, state, {}, {})
                  .hypothesis.ySequence,
              (std::vector<int>{1, 2}));

    auto encoder = asr->encoderModel();
    auto mel =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, kFrames}, MLMultiArrayDataType::Float32);
    auto melLength = AsrManager::createScalarArray(3, {1}, MLMultiArrayDataType::Int32);
    auto output = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"mel", MLFeatureValue::withMultiArray(mel)},
                                              {"mel_length", MLFeatureValue::withMultiArray(melLength)}});
    auto empty = std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{});
    try {
        AsrInferencePipeline::prepareEncoderInput(*encoder, output, empty);
        FAIL();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.message(), "Missing required encoder input: audio_length. Available inputs: mel, "
                                   "mel_length, fallback inputs: ");
    }
    auto plain = manager({});
    EXPECT_EQ(AsrInferencePipeline::prepareEncoderInput(*plain->encoderModel(), output, empty), output);
}

TEST(PreprocessorInputTest, SamplesAndLengthInThePreprocessorsTwoInputs) {
    std::vector<float> samples(240000);
    std::iota(samples.begin(), samples.end(), 0.0f);
    // A pooled array holding old data must be overwritten.
    auto stale = sharedMLArrayCache().getArray({1, 240000}, MLMultiArrayDataType::Float32);
    stale->dataPointer<float>()[100] = -7.0f;
    sharedMLArrayCache().returnArray(stale);

    const auto input = AsrInferencePipeline::preparePreprocessorInput(samples, 16000);
    EXPECT_EQ(input->featureNames(), (std::set<std::string>{"audio_length", "audio_signal"}));
    const auto audio = input->featureValue("audio_signal")->multiArrayValue();
    const auto length = input->featureValue("audio_length")->multiArrayValue();
    EXPECT_EQ(audio->shape(), (std::vector<int64_t>{1, 240000}));
    EXPECT_EQ(audio->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(audio->toFloatVector(), samples);
    EXPECT_EQ(length->shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(length->value(0), 16000);

    const std::vector<float> short_{0.5f, -0.25f, 1.0f};
    const auto plain = AsrInferencePipeline::preparePreprocessorInput(short_);
    EXPECT_EQ(plain->featureValue("audio_signal")->multiArrayValue()->toFloatVector(), short_);
    EXPECT_EQ(plain->featureValue("audio_length")->multiArrayValue()->value(0), 3);

    // The input runs through a preprocessor with the real feature names.
    const asr_models_test::TempDir dir;
    const auto folder = asr_models_test::writeModelFolder(dir.path(), AsrModelVersion::v3);
    const AsrModels models = AsrModels::loadLocal(folder, AsrModelVersion::v3);
    const auto out = AsrInferencePipeline::preparePreprocessorInput(samples);
    const auto mel = models.preprocessor()->prediction(*out);
    EXPECT_EQ(AsrInferencePipeline::extractFeatureValue(*mel, "mel_length", "no length")->value(0), 240000);
}

TEST(ExtractFeatureValueTest, MultiArrayOutputsOrProcessingFailedWithTheMessage) {
    const auto scalar = AsrManager::createScalarArray(42, {1, 2}, MLMultiArrayDataType::Int32);
    MLDictionaryFeatureProvider provider;
    provider.set("array", MLFeatureValue::withMultiArray(scalar));
    provider.set("number", MLFeatureValue::withInt64(3));
    EXPECT_EQ(AsrInferencePipeline::extractFeatureValue(provider, "array", "x"), scalar);
    EXPECT_EQ(AsrInferencePipeline::extractFeatureValues(provider, {{"array", " (a)"}}).at("array"), scalar);

    const auto expectProcessingFailed = [](const std::function<void()> &call, const std::string &message) {
        try {
            call();
            ADD_FAILURE() << "no error for: " << message;
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(error.message(), message);
        }
    };
    for (const char *key : {"number", "absent"})
        expectProcessingFailed(
            [&] { AsrInferencePipeline::extractFeatureValue(provider, key, "Invalid encoder output"); },
            "Invalid encoder output");
    expectProcessingFailed(
        [&] {
            AsrInferencePipeline::extractFeatureValues(provider, {{"array", ""}, {"absent", " (b)"}});
        },
        "Missing or invalid absent (b)");
}

TEST(DeclaringFullMelLengthTest, SetsTheFrameCountOfThreeDimensionalMel) {
    auto mel =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4, 1501}, MLMultiArrayDataType::Float32);
    auto length = AsrManager::createScalarArray(1200, {1}, MLMultiArrayDataType::Int32);
    auto input = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"mel", MLFeatureValue::withMultiArray(mel)},
                                              {"mel_length", MLFeatureValue::withMultiArray(length)},
                                              {"other", MLFeatureValue::withMultiArray(length)}});
    auto full = AsrInferencePipeline::declaringFullMelLength(input);
    EXPECT_EQ(full->featureValue("mel_length")->multiArrayValue()->value(int64_t{0}), 1501.0);
    EXPECT_EQ(full->featureValue("mel_length")->multiArrayValue()->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(full->featureNames(), input->featureNames());
    EXPECT_EQ(length->value(int64_t{0}), 1200.0); // the original stays

    auto flat = std::make_shared<MLMultiArray>(std::vector<int64_t>{4, 1501}, MLMultiArrayDataType::Float32);
    auto twoDims = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"mel", MLFeatureValue::withMultiArray(flat)},
                                              {"mel_length", MLFeatureValue::withMultiArray(length)}});
    EXPECT_EQ(AsrInferencePipeline::declaringFullMelLength(twoDims), twoDims);
    auto noLength = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"mel", MLFeatureValue::withMultiArray(mel)}});
    EXPECT_EQ(AsrInferencePipeline::declaringFullMelLength(noLength), noLength);
}

TEST_F(AsrInferencePipelineTest, CancellationAndMissingModels) {
    auto asr = manager({});
    std::vector<float> audio(kWindow, 0.0f);
    TdtDecoderState state = TdtDecoderState::make(2);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, std::nullopt, std::nullopt,
                                                                     state, {}, stop.get_token()),
                 CancellationError);
    asr->cleanup();
    try {
        AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, std::nullopt, std::nullopt, state,
                                                            {}, {});
        FAIL();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
}

TEST_F(AsrInferencePipelineTest, EncoderWithoutLengthOutput) {
    auto asr = manager({.encoderLength = false});
    std::vector<float> audio(kWindow, 0.0f);
    TdtDecoderState state = TdtDecoderState::make(2);
    const std::vector<int64_t> shape{1, kWindow};
    const size_t pooled = sharedMLArrayCache().cachedCount(shape, MLMultiArrayDataType::Float32);
    ASSERT_GT(pooled, 0u);
    try {
        AsrInferencePipeline::executeMLInferenceWithTimings(*asr, audio, std::nullopt, std::nullopt, state,
                                                            {}, {});
        FAIL();
    } catch (const ASRError &error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Invalid encoder output length");
    }
    // The pooled audio array went back to the cache despite the failure.
    EXPECT_EQ(sharedMLArrayCache().cachedCount(shape, MLMultiArrayDataType::Float32), pooled);
}

namespace {

// A fused model set whose preprocessor reports "encoder_length" as the 32-bit float `length`.
DuzezorEduzu::AsrModels fusedSetReportingLength(const std::filesystem::path &root, double length) {
    using namespace asr_models_test;
    const std::filesystem::path folder = writeModelFolder(root, AsrModelVersion::tdtCtc110m);
    std::filesystem::remove_all(folder / "Preprocessor.mlmodelc");
    testsupport::ModelFolderBuilder b("ios17");
    b.input("audio_signal", "fp32", {1, -1});
    b.flexibleRange("audio_signal", {{1, 1}, {1, 240000}});
    b.input("audio_length", "int32", {1});
    fillOp(b, "encoder", "fp32", {1, 512, 188});
    const std::string shape = b.constInts("length_shape", {1});
    const std::string value = b.constFloat("length_value", "fp32", length);
    b.op("fill", {{"shape", shape}, {"value", value}}, {"encoder_length", "fp32", {1}});
    b.output("encoder_length");
    b.write(folder, "Preprocessor");
    return AsrModels::loadLocal(folder, AsrModelVersion::tdtCtc110m, std::nullopt,
                                ParakeetEncoderPrecision::int8, std::nullopt);
}

} // namespace

// A frame count past the integers, with a fraction, negative, or none for a second of audio is the model's
// fault: it is refused by name rather than decoded as no frames (an empty text reported as a success).
TEST(EncoderLengthTest, AFrameCountThatIsNoWholeNumberIsRefused) {
    for (const double length : {std::nan(""), 3.0e9, -3.0e9, 2.5, -5.0, -1.0, 0.0}) {
        SCOPED_TRACE(length);
        asr_models_test::TempDir dir;
        AsrManager asr(ASRConfig::defaults(), fusedSetReportingLength(dir.path(), length));
        TdtDecoderState state = TdtDecoderState::make(1);
        const std::vector<float> audio(16000, 0.1f);
        try {
            asr.transcribe(audio, state, std::nullopt, {});
            FAIL() << "transcribed";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_NE(std::string(error.what())
                          .find("Invalid encoder output length: Encoder output: "
                                "encoder_length is "),
                      std::string::npos)
                << error.what();
        }
    }
    // A whole count within range decodes.
    asr_models_test::TempDir dir;
    AsrManager asr(ASRConfig::defaults(), fusedSetReportingLength(dir.path(), 188.0));
    TdtDecoderState state = TdtDecoderState::make(1);
    EXPECT_NO_THROW(asr.transcribe(std::vector<float>(16000, 0.1f), state, std::nullopt, {}));
}
