#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"

#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace models = test_support::inflect;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int inflectTestChannels = 128;

class InflectSynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"inflectsynth"};
    int models_ = 0;

    // A loaded synthesizer over the scripted encoder and decoders.
    InflectSynthesizer make(const models::EncoderOptions &encoder, const models::DecoderOptions &decoder = {}) {
        const fs::path root = folder.path() / std::to_string(models_++);
        models::writeAll(root / "inflect-v2-coreml" / "nano", encoder, decoder);
        auto store = std::make_shared<InflectModelStore>(InflectVariant::nano, root, MLComputeUnits::cpuOnly);
        store->loadIfNeeded({});
        return InflectSynthesizer(store, InflectVariant::nano);
    }

    static models::EncoderOptions encoderWith(std::vector<float> logw) {
        models::EncoderOptions options;
        options.logw = std::move(logw);
        return options;
    }

    static void expectError(const std::function<void()> &call, InflectError::Case expectedCase,
                            const std::string &message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const InflectError &error) {
            EXPECT_EQ(error.errorCase(), expectedCase);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
};

// ln(k - 0.5): the ceiling gives k frames whatever exp's last bit.
float framesLog(int k) {
    return std::log(static_cast<float>(k) - 0.5f);
}

TEST_F(InflectSynthesizerTest, TokenCountsFromOneToFiveHundredTwelvePass) {
    const auto synthesizer = make(encoderWith(std::vector<float>(512, framesLog(1))));
    EXPECT_EQ(synthesizer.synthesize(std::vector<int32_t>{0}, 0.667f, 1.0f, 1).size(), 256u);
    EXPECT_EQ(synthesizer.synthesize(std::vector<int32_t>(512, 5), 0.667f, 1.0f, 1).size(), 512u * 256u);
    expectError([&] { synthesizer.synthesize(std::vector<int32_t>(513, 5), 0.667f, 1.0f, 1); },
                InflectError::Case::inputProcessingFailed,
                "Inflect input processing failed: token count 513 out of range (1...512)");
    expectError([&] { synthesizer.synthesize(std::vector<int32_t>{}, 0.667f, 1.0f, 1); },
                InflectError::Case::inputProcessingFailed,
                "Inflect input processing failed: token count 0 out of range (1...512)");
}

TEST_F(InflectSynthesizerTest, ThreeHundredFramesFillBucketThreeEightyFour) {
    models::EncoderOptions encoder = encoderWith({framesLog(100), -200.0f, framesLog(100), framesLog(100)});
    for (int c = 0; c < inflectTestChannels; ++c) {
        encoder.mean.push_back(0.5f * static_cast<float>(c));
        encoder.logStd.push_back(0.6931472f);
    }
    const auto synthesizer = make(encoder);
    test_support::PredictionRecorder recorder;
    const auto audio = synthesizer.synthesize(std::vector<int32_t>{0, 43, 0, 44}, 0.5f, 1.0f, 9);

    const auto encoderCalls = recorder.callsOf("encoder");
    ASSERT_EQ(encoderCalls.size(), 1u);
    const auto &tokens = *encoderCalls[0].inputs.at("tokens");
    const auto &mask = *encoderCalls[0].inputs.at("x_mask");
    EXPECT_EQ(tokens.shape(), (std::vector<int64_t>{1, 512}));
    EXPECT_EQ(mask.shape(), (std::vector<int64_t>{1, 1, 512}));
    EXPECT_EQ(tokens.value(1), 43);
    EXPECT_EQ(tokens.value(4), 0);
    EXPECT_EQ(mask.value(3), 1.0);
    EXPECT_EQ(mask.value(4), 0.0);

    const auto decoderCalls = recorder.callsOf("synthesizer_f384");
    ASSERT_EQ(decoderCalls.size(), 1u);
    const auto &latent = *decoderCalls[0].inputs.at("z_p");
    const auto &frameMask = *decoderCalls[0].inputs.at("y_mask");
    ASSERT_EQ(latent.shape(), (std::vector<int64_t>{1, inflectTestChannels, 384}));
    ASSERT_EQ(frameMask.shape(), (std::vector<int64_t>{1, 1, 384}));
    for (int64_t t = 0; t < 384; ++t)
        EXPECT_EQ(frameMask.value(t), t < 300 ? 1.0 : 0.0) << t;

    // Frame p's channel c is value p × C + c of the stream; the token without frames draws nothing.
    SeededNormalStream noise(9);
    const float scale = std::exp(0.6931472f);
    for (int64_t p = 0; p < 300; ++p)
        for (int c = 0; c < inflectTestChannels; ++c) {
            const float expected = 0.5f * static_cast<float>(c) + 0.5f * (noise.next() * scale);
            ASSERT_EQ(static_cast<float>(latent.value({0, c, p})), expected) << "channel " << c << " frame " << p;
        }
    for (int c = 0; c < inflectTestChannels; ++c)
        for (int64_t p = 300; p < 384; ++p)
            ASSERT_EQ(latent.value({0, c, p}), 0.0) << "channel " << c << " frame " << p;

    // The ramp cut to 300 frames, faded at both ends.
    ASSERT_EQ(audio.size(), 76800u);
    EXPECT_EQ(audio[0], 0.0f);
    EXPECT_EQ(audio[1], (1.0f / 65536.0f) * (1.0f / 120.0f));
    EXPECT_EQ(audio[500], 500.0f / 65536.0f);
    EXPECT_EQ(audio[76799], 0.0f);
    EXPECT_EQ(audio[76798], (76798.0f / 65536.0f) * (1.0f / 120.0f));
    EXPECT_EQ(audio[70000], 1.0f); // clamped from above
}

TEST_F(InflectSynthesizerTest, EqualSeedsAndSeedZeroGiveEqualLatents) {
    const auto synthesizer = make(encoderWith({framesLog(3), framesLog(2)}));
    const auto latentOf = [&](uint64_t seed) {
        test_support::PredictionRecorder recorder;
        synthesizer.synthesize(std::vector<int32_t>{1, 2}, 0.667f, 1.0f, seed);
        return recorder.callsOf("synthesizer_f256").at(0).inputs.at("z_p")->toFloatVector();
    };
    EXPECT_EQ(latentOf(0), latentOf(SeededNormalStream::gamma));
    EXPECT_EQ(latentOf(5), latentOf(5));
    EXPECT_NE(latentOf(5), latentOf(6));
}

TEST_F(InflectSynthesizerTest, DurationsRoundUpAndRefuseWhatIsNotFinite) {
    struct Row {
        float logw;
        float speed;
        int64_t frames;
    };
    const Row rows[] = {
        {std::log(0.3f), 1.0f, 1},  // a fraction still takes a frame
        {0.0f, 2.0f, 1},            // 0.5
        {std::log(3.0f), 2.0f, 2},  // 1.5
        {std::log(2.5f), 1.0f, 3},
        {-200.0f, 1.0f, 0},         // exp underflows to 0: no frame
        {std::log(10.25f), 0.5f, 21},
    };
    for (const auto &row : rows)
        EXPECT_EQ(InflectSynthesizer::durations(std::vector<float>{row.logw}, row.speed), std::vector<int64_t>{row.frames})
            << row.logw << " at " << row.speed;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {nan, inf, -inf, 1e30f})
        expectError([&] { InflectSynthesizer::durations(std::vector<float>{0.0f, bad}, 1.0f); },
                    InflectError::Case::inputProcessingFailed,
                    "Inflect input processing failed: predicted durations are not finite");
}

TEST_F(InflectSynthesizerTest, TotalsAreCheckedAgainstTheBuckets) {
    const auto edge = make(encoderWith({framesLog(1001), framesLog(1001), framesLog(46)}));
    EXPECT_EQ(edge.synthesize(std::vector<int32_t>{1, 2, 3}, 0.667f, 1.0f, 1).size(), 2048u * 256u);
    const auto over = make(encoderWith({framesLog(1001), framesLog(1001), framesLog(47)}));
    expectError([&] { over.synthesize(std::vector<int32_t>{1, 2, 3}, 0.667f, 1.0f, 1); },
                InflectError::Case::durationOverflow,
                "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    const auto silent = make(encoderWith({-200.0f, -200.0f}));
    expectError([&] { silent.synthesize(std::vector<int32_t>{1, 2}, 0.667f, 1.0f, 1); },
                InflectError::Case::inputProcessingFailed,
                "Inflect input processing failed: predicted zero total duration");
}

TEST_F(InflectSynthesizerTest, BadSpeedsAndShortOutputsAreRefused) {
    const auto synthesizer = make(encoderWith({0.0f}));
    test_support::PredictionRecorder recorder;
    struct Row {
        float speed;
        const char *text;
    };
    for (const Row row : {Row{0.0f, "0.0"}, Row{-1.0f, "-1.0"}, Row{std::numeric_limits<float>::quiet_NaN(), "nan"}})
        expectError([&] { synthesizer.synthesize(std::vector<int32_t>{1}, 0.667f, row.speed, 1); },
                    InflectError::Case::inputProcessingFailed,
                    std::string("Inflect input processing failed: speed must be > 0, got ") + row.text);
    const float inf = std::numeric_limits<float>::infinity();
    struct Hostile {
        float noiseScale, speed;
        const char *named;
    };
    // An infinite speed once gave every token 0 frames and blamed the model; a NaN noise scale
    // made every sample NaN.
    for (const Hostile row : {Hostile{0.667f, inf, "speed is inf"},
                              Hostile{std::numeric_limits<float>::quiet_NaN(), 1.0f, "noiseScale is nan"},
                              Hostile{-inf, 1.0f, "noiseScale is -inf"}})
        expectError([&] { synthesizer.synthesize(std::vector<int32_t>{1}, row.noiseScale, row.speed, 1); },
                    InflectError::Case::inputProcessingFailed,
                    std::string("Inflect input processing failed: InflectSynthesizer: ") + row.named +
                        "; it must be a finite number");
    EXPECT_EQ(recorder.count(), 0u);

    models::EncoderOptions shortPrior = encoderWith({0.0f});
    shortPrior.priorPositions = 10;
    const auto shortened = make(shortPrior);
    expectError([&] { shortened.synthesize(std::vector<int32_t>{1}, 0.667f, 1.0f, 1); },
                InflectError::Case::predictionFailed, "Inflect CoreML prediction failed: output 'm_p' is too short");
}

// NaN samples are a broken decoder: refused naming the output, never clamped to -1 and spoken.
TEST_F(InflectSynthesizerTest, NaNSamplesAreRefusedNamingTheAudioAndHalfPrecisionReadsAlike) {
    models::DecoderOptions rooted;
    rooted.squareRoot = true;
    rooted.rampOffset = -0.5f; // sqrt of a negative value: NaN for the first 32768 samples
    const auto synthesizer = make(encoderWith({framesLog(300)}), rooted);
    try {
        const auto audio = synthesizer.synthesize(std::vector<int32_t>{1}, 0.667f, 1.0f, 1);
        ADD_FAILURE() << "NaN samples gave " << audio.size() << " samples as a success";
    } catch (const InflectError &error) {
        EXPECT_NE(std::string(error.what()).find("`audio` holds "), std::string::npos) << error.what();
    }

    models::DecoderOptions single;
    single.halfRounded = true;
    single.rampStep = 1.0f / 4096.0f;
    models::DecoderOptions half = single;
    half.halfRounded = false;
    half.outputType = "fp16";
    const auto fromSingle = make(encoderWith({framesLog(20)}), single).synthesize(std::vector<int32_t>{1}, 0.667f, 1.0f, 1);
    const auto fromHalf = make(encoderWith({framesLog(20)}), half).synthesize(std::vector<int32_t>{1}, 0.667f, 1.0f, 1);
    EXPECT_EQ(fromHalf, fromSingle);
}

TEST(InflectSynthesizerHelpersTest, EdgeFadeScalesBothEnds) {
    struct Row {
        std::vector<float> in;
        std::vector<float> out;
    };
    const Row rows[] = {
        {{}, {}},
        {{0.7f}, {0.7f}},
        {{1.0f, 1.0f}, {0.0f, 0.0f}},
        {{0.5f, 0.6f, 0.7f}, {0.0f, 0.6f, 0.0f}},
        {{1, 1, 1, 1, 1}, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f}},
    };
    for (const auto &row : rows) {
        auto samples = row.in;
        InflectSynthesizer::edgeFade(samples);
        EXPECT_EQ(samples, row.out) << row.in.size();
    }
    // From 240 samples on the fade is 120 long; below it half the length.
    for (const std::size_t n : {std::size_t{239}, std::size_t{1000}}) {
        std::vector<float> ones(n, 1.0f);
        InflectSynthesizer::edgeFade(ones);
        const std::size_t length = n >= 240 ? 120 : n / 2;
        EXPECT_EQ(ones[length - 1], static_cast<float>(length - 1) / static_cast<float>(length)) << n;
        EXPECT_EQ(ones[length], 1.0f) << n;
        EXPECT_EQ(ones[n - 1 - length], 1.0f) << n;
    }
    // At exactly 240 the two fades meet and no sample keeps its value.
    std::vector<float> meeting(240, 1.0f);
    InflectSynthesizer::edgeFade(meeting);
    EXPECT_EQ(meeting[119], 119.0f / 120.0f);
    EXPECT_EQ(meeting[120], 119.0f / 120.0f);
}

TEST(InflectSynthesizerHelpersTest, OutputsAreReadThroughTheirStridesInEveryFloatType) {
    using platform::coreml::MLDictionaryFeatureProvider;
    using platform::coreml::MLFeatureValue;
    // [2, 3] in rows of 4: the fourth element of each row is padding.
    static float padded[] = {1, 2, 3, -99, 4, 5, 6, -99};
    auto strided = std::make_shared<MLMultiArray>(padded, std::vector<int64_t>{2, 3}, MLMultiArrayDataType::Float32,
                                                  std::vector<int64_t>{4, 1});
    auto doubles = std::make_shared<MLMultiArray>(std::vector<int64_t>{3}, MLMultiArrayDataType::Float64);
    doubles->setValue(0, 0.1);
    doubles->setValue(2, -2.5);
    auto ints = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::Int32);
    MLDictionaryFeatureProvider output(std::map<std::string, MLFeatureValue>{
        {"strided", MLFeatureValue::withMultiArray(strided)},
        {"doubles", MLFeatureValue::withMultiArray(doubles)},
        {"ints", MLFeatureValue::withMultiArray(ints)},
        {"scalar", MLFeatureValue::withDouble(1.0)}});

    EXPECT_EQ(InflectSynthesizer::floats(output, "strided"), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(InflectSynthesizer::floats(output, "doubles"), (std::vector<float>{0.1f, 0.0f, -2.5f}));
    struct Row {
        const char *name;
        const char *text;
    };
    for (const Row row : {Row{"ints", "Inflect CoreML prediction failed: unsupported dtype for 'ints'"},
                          Row{"scalar", "Inflect CoreML prediction failed: missing output 'scalar'"},
                          Row{"absent", "Inflect CoreML prediction failed: missing output 'absent'"}}) {
        try {
            InflectSynthesizer::floats(output, row.name);
            ADD_FAILURE() << row.name;
        } catch (const InflectError &error) {
            EXPECT_EQ(std::string(error.what()), row.text);
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
