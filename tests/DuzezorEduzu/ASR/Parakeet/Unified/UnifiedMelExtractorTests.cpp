#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using DuzezorEduzu::AudioMelSpectrogram;
using DuzezorEduzu::UnifiedMelExtractor;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::vector<float> unifiedTone(std::size_t count, std::size_t total, double frequency) {
    std::vector<float> samples(total, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            0.2f *
            static_cast<float>(
                std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000.0) +
                0.3 * std::sin(2 * std::numbers::pi * 3.1 * frequency * static_cast<double>(i) / 16000.0));
    return samples;
}

TEST(UnifiedMelExtractorTest, ShapesAndFrameCountsOfTheTwoWindows) {
    struct ShapeCase {
        std::int64_t window;
        std::int64_t frames;
    };
    for (const auto &c : {ShapeCase{122880, 769}, ShapeCase{240000, 1501}}) {
        UnifiedMelExtractor extractor(128, c.window);
        EXPECT_EQ(extractor.totalFrames(), c.frames);
        const auto [mel, length] =
            extractor.features(std::vector<float>(static_cast<std::size_t>(c.window), 0.0f), 0);
        EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, c.frames}));
        EXPECT_EQ(mel->dataType(), MLMultiArrayDataType::Float32);
        EXPECT_EQ(length->shape(), (std::vector<std::int64_t>{1}));
        EXPECT_EQ(length->dataType(), MLMultiArrayDataType::Int32);
    }
    UnifiedMelExtractor extractor(128, 122880);
    EXPECT_THROW(extractor.features(std::vector<float>(1000, 0.0f), 1000), std::invalid_argument);
}

TEST(UnifiedMelExtractorTest, FewValidFramesGiveZerosAndAFullWindowEndsOnAZeroFrame) {
    const std::int64_t window = 99840;
    const auto tone = unifiedTone(static_cast<std::size_t>(window), static_cast<std::size_t>(window), 700.0);
    UnifiedMelExtractor extractor(128, window);
    struct ValidCase {
        std::int64_t validCount;
        std::int32_t length;
        bool allZero;
    };
    for (const auto &c : {ValidCase{0, 0, true}, ValidCase{159, 0, true}, ValidCase{160, 1, true},
                          ValidCase{319, 1, true}, ValidCase{320, 2, false}}) {
        const auto [mel, length] = extractor.features(tone, c.validCount);
        EXPECT_EQ(length->dataPointer<std::int32_t>()[0], c.length) << c.validCount;
        const auto values = mel->toFloatVector();
        const bool allZero = std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
        EXPECT_EQ(allZero, c.allZero) << c.validCount;
    }
    const auto [mel, length] = extractor.features(tone, window);
    EXPECT_EQ(length->dataPointer<std::int32_t>()[0], window / 160);
    const std::int64_t frames = extractor.totalFrames();
    for (std::int64_t m = 0; m < 128; ++m)
        ASSERT_EQ(mel->dataPointer<float>()[m * frames + frames - 1], 0.0f) << m;
}

TEST(UnifiedMelExtractorTest, NormalisationMatchesAPlainPerBinComputation) {
    const std::int64_t window = 99840;
    const std::int64_t valid = 60000;
    const auto samples =
        unifiedTone(static_cast<std::size_t>(valid), static_cast<std::size_t>(window), 440.0);
    UnifiedMelExtractor extractor(128, window);
    const auto [mel, length] = extractor.features(samples, valid);
    const std::int64_t frames = extractor.totalFrames();
    const std::int64_t validFrames = valid / 160;
    ASSERT_EQ(length->dataPointer<std::int32_t>()[0], validFrames);

    AudioMelSpectrogram reference(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto raw = reference.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                                     static_cast<int>(frames));
    double worst = 0;
    for (std::int64_t m = 0; m < 128; ++m) {
        double mean = 0, squares = 0;
        for (std::int64_t t = 0; t < validFrames; ++t)
            mean += raw.mel[static_cast<std::size_t>(t * 128 + m)];
        mean /= static_cast<double>(validFrames);
        for (std::int64_t t = 0; t < validFrames; ++t) {
            const double d = raw.mel[static_cast<std::size_t>(t * 128 + m)] - mean;
            squares += d * d;
        }
        const double deviation = std::sqrt(squares / static_cast<double>(validFrames - 1)) + 1e-5;
        for (std::int64_t t = 0; t < frames; ++t) {
            const double expected =
                t < validFrames ? (raw.mel[static_cast<std::size_t>(t * 128 + m)] - mean) / deviation : 0.0;
            const double got = mel->dataPointer<float>()[m * frames + t]; // bin-major
            worst = std::max(worst, std::abs(got - expected));
            if (t >= validFrames) {
                ASSERT_EQ(got, 0.0) << m << ", " << t;
            }
        }
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(UnifiedFeatureProvidersTest, EveryDeclaredNameGetsItsOwnValue) {
    auto array = [](double tag) {
        auto a = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Float32);
        a->setValue(0, tag);
        return a;
    };
    const DuzezorEduzu::UnifiedEncoderFeatureProvider encoder(array(1), array(2));
    const DuzezorEduzu::UnifiedDecoderFeatureProvider decoder(array(3), array(4), array(5), array(6));
    const DuzezorEduzu::UnifiedJointDecisionFeatureProvider joint(array(7), array(8));
    struct NameCase {
        const platform::coreml::MLFeatureProvider *provider;
        std::string name;
        double tag;
    };
    const std::vector<NameCase> cases = {{&encoder, "mel", 1},        {&encoder, "mel_length", 2},
                                         {&decoder, "h_in", 3},       {&decoder, "c_in", 4},
                                         {&decoder, "targets", 5},    {&decoder, "target_length", 6},
                                         {&joint, "encoder_step", 7}, {&joint, "decoder_step", 8}};
    for (const auto &c : cases) {
        EXPECT_TRUE(c.provider->featureNames().count(c.name)) << c.name;
        const auto value = c.provider->featureValue(c.name);
        ASSERT_TRUE(value && value->multiArrayValue()) << c.name;
        EXPECT_EQ(value->multiArrayValue()->value(0), c.tag) << c.name;
    }
    EXPECT_EQ(encoder.featureNames().size(), 2u);
    EXPECT_EQ(decoder.featureNames().size(), 4u);
    EXPECT_EQ(joint.featureNames().size(), 2u);
    EXPECT_FALSE(decoder.featureValue("h_out"));
}

} // namespace
