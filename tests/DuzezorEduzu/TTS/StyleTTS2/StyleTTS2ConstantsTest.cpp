#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace DuzezorEduzu {
namespace {

TEST(StyleTTS2ConstantsTest, ChunkLimitLeavesRoomForThePadInTheLargestBucket) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
    EXPECT_EQ(StyleTTS2Constants::refSplit * 2, StyleTTS2Constants::styleDim);
}

TEST(StyleTTS2ErrorTest, EveryCaseHasItsText) {
    struct Row {
        StyleTTS2Error error;
        StyleTTS2Error::Case expectedCase;
        const char *text;
    };
    const Row rows[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16_t64.mlmodelc"), StyleTTS2Error::Case::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16_t64.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "x"), StyleTTS2Error::Case::corruptedModel,
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (x)"},
        {StyleTTS2Error::downloadFailed("timeout"), StyleTTS2Error::Case::downloadFailed,
         "StyleTTS2 download failed: timeout"},
        {StyleTTS2Error::unsupportedReferenceAudio("empty"), StyleTTS2Error::Case::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: empty"},
        {StyleTTS2Error::textTooLong(300, 256), StyleTTS2Error::Case::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300), StyleTTS2Error::Case::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("m"), StyleTTS2Error::Case::phonemizationFailed,
         "StyleTTS2 phonemization failed: m"},
        {StyleTTS2Error::inferenceFailed("decoder", "boom"), StyleTTS2Error::Case::inferenceFailed,
         "StyleTTS2 decoder inference failed: boom"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[B, T, C]", "[1, 57]"),
         StyleTTS2Error::Case::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [B, T, C], got [1, 57]"},
        {StyleTTS2Error::notInitialized(), StyleTTS2Error::Case::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.error.errorCase(), row.expectedCase) << row.text;
        EXPECT_STREQ(row.error.what(), row.text);
        EXPECT_EQ(row.error.errorDescription(), row.text);
    }
    EXPECT_EQ(StyleTTS2Error::textTooLong(300, 256).tokenCount(), 300);
    EXPECT_EQ(StyleTTS2Error::corruptedModel("a", "b").underlying(), "b");
}

TEST(StyleTTS2DiffusionScheduleTest, TwoStepsRunFromSigmaMaxToSigmaMinThenZero) {
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(2, 1e-4, 3.0, 9.0);
    ASSERT_EQ(sigmas.size(), 3u);
    EXPECT_NEAR(sigmas[0], 3.0, 1e-12);
    EXPECT_NEAR(sigmas[1], 1e-4, 1e-16);
    EXPECT_EQ(sigmas[2], 0.0);
}

TEST(StyleTTS2DiffusionScheduleTest, FamilyScheduleFallsEvenlyInSigmaToTheOneOverRho) {
    using namespace StyleTTS2Constants;
    const auto sigmas =
        StyleTTS2DiffusionSchedule::karrasSigmas(diffusionSteps, sigmaMin, sigmaMax, rhoSchedule);
    ASSERT_EQ(sigmas.size(), 6u);
    EXPECT_NEAR(sigmas[0], sigmaMax, 1e-12);
    EXPECT_NEAR(sigmas[4], sigmaMin, 1e-16);
    EXPECT_EQ(sigmas[5], 0.0);
    // Equal steps between the rho-th roots: sigma[2]^(1/9) is the mean of the ends' roots.
    const double mid = (std::pow(sigmaMax, 1 / rhoSchedule) + std::pow(sigmaMin, 1 / rhoSchedule)) / 2;
    EXPECT_NEAR(sigmas[2], std::pow(mid, rhoSchedule), 1e-12);
    for (std::size_t i = 1; i < sigmas.size(); ++i)
        EXPECT_LT(sigmas[i], sigmas[i - 1]);
}

TEST(StyleTTS2DiffusionScheduleTest, FewerThanTwoStepsAreRefused) {
    for (int steps : {1, 0, -3})
        EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(steps, 1e-4, 3.0, 9.0), std::invalid_argument)
            << steps;
}

TEST(StyleTTS2NoiseSourceTest, SeedZeroStandsForTheFixedSeed) {
    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource fixed(0xDEADBEEFCAFEBABEULL);
    EXPECT_EQ(zero.state, 0xDEADBEEFCAFEBABEULL);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zero.nextGaussian(), fixed.nextGaussian()) << i;
}

TEST(StyleTTS2NoiseSourceTest, ArrayEqualsSuccessiveCallsAndCostsTwoDrawsEach) {
    StyleTTS2NoiseSource single(42);
    StyleTTS2NoiseSource batch(42);
    const float a = single.nextGaussian();
    const float b = single.nextGaussian();
    const float c = single.nextGaussian();
    EXPECT_EQ(batch.nextGaussianArray(3), (std::vector<float>{a, b, c}));
    EXPECT_EQ(batch.state, 42 + 6 * 0x9E3779B97F4A7C15ULL);
    EXPECT_EQ(batch.state, single.state);

    EXPECT_TRUE(batch.nextGaussianArray(0).empty());
    EXPECT_EQ(batch.state, single.state);
    EXPECT_THROW(batch.nextGaussianArray(-1), std::invalid_argument);
    EXPECT_EQ(batch.state, single.state);
}

TEST(StyleTTS2NoiseSourceTest, FirstValueIsTheCosineHalfOfBoxMuller) {
    SplitMix64 generator(7);
    const double u1 = SplitMix64::uniform53(generator.next());
    const double u2 = SplitMix64::uniform53(generator.next());
    const double expected = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    StyleTTS2NoiseSource source(7);
    EXPECT_EQ(source.nextGaussian(), static_cast<float>(expected));
}

TEST(StyleTTS2NoiseSourceTest, ValuesAreStandardNormal) {
    StyleTTS2NoiseSource source(12345);
    const auto values = source.nextGaussianArray(20000);
    double sum = 0, squares = 0;
    for (float v : values) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double mean = sum / values.size();
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(squares / values.size() - mean * mean, 1.0, 0.05);
}

} // namespace
} // namespace DuzezorEduzu
