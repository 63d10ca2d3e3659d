#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace APP = AudioPostProcessor;

TEST(AudioPostProcessorTest, RumbleFilterStartsFromZeroOutput) {
    std::vector<float> constant{1, 1, 1};
    APP::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant, (std::vector<float>{1, 0, 0}));
    std::vector<float> step{0, 1};
    APP::removeRumble(step, 24000, 80);
    EXPECT_EQ(step[0], 0.0f);
    EXPECT_NEAR(step[1], 0.97949f, 1e-5f);
    std::vector<float> single{0.7f};
    APP::removeRumble(single, 24000, 80);
    EXPECT_EQ(single[0], 0.7f);
}

TEST(AudioPostProcessorTest, SmoothingAndFlatShelfLeaveSignalsAlone) {
    std::vector<float> constant(50, 0.25f);
    APP::smoothHighFrequencies(constant, 24000, 10000);
    for (float v : constant)
        EXPECT_NEAR(v, 0.25f, 1e-7f);
    std::vector<float> two{1.0f, -1.0f};
    APP::smoothHighFrequencies(std::span<float>(two).first(1), 24000, 10000);
    APP::deEss(two, 24000, 6000, -3);
    EXPECT_EQ(two, (std::vector<float>{1.0f, -1.0f}));

    std::vector<float> noise{0.3f, -0.8f, 0.1f, 0.9f, -0.4f, 0.05f, -0.6f};
    std::vector<float> shelved = noise;
    APP::deEss(shelved, 24000, 6000, 0);
    for (std::size_t i = 0; i < noise.size(); ++i)
        EXPECT_NEAR(shelved[i], noise[i], 1e-6f) << i;
}

TEST(AudioPostProcessorTest, ShelfCoefficientsAtMinusThreeDecibels) {
    // Read from the impulse response: y0 = b0, y1 = b1 - a1 y0, y2 = b2 - a1 y1 - a2 y0.
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    APP::deEss(impulse, 24000, 6000, -3);
    const float b0 = impulse[0];
    const float a1 = -0.10106f;
    const float a2 = 0.17331f;
    const float b1 = impulse[1] + a1 * b0;
    const float b2 = impulse[2] + a1 * impulse[1] + a2 * b0;
    EXPECT_NEAR(b0, 0.84140f, 2e-5f);
    EXPECT_NEAR(b1, 0.085032f, 2e-5f);
    EXPECT_NEAR(b2, 0.14582f, 2e-5f);

    const APP::ShelfCoefficients k = APP::highShelfCoefficients(37699.11f / 24000.0f, -3.0f);
    EXPECT_NEAR(k.b0, 0.84140f, 1e-5f);
    EXPECT_NEAR(k.b1, 0.085032f, 1e-5f);
    EXPECT_NEAR(k.b2, 0.14582f, 1e-5f);
    EXPECT_NEAR(k.a1, -0.10106f, 1e-5f);
    EXPECT_NEAR(k.a2, 0.17331f, 1e-5f);
}

TEST(AudioPostProcessorTest, ChainRunsHighPassThenShelfThenLowPass) {
    std::vector<float> input(64);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.9f * static_cast<float>(i)) + 0.5f;

    std::vector<float> expected = input;
    APP::removeRumble(expected, 24000, 80);
    const APP::ShelfCoefficients k = APP::highShelfCoefficients(37699.11f / 24000.0f, -3.0f);
    float z1 = 0, z2 = 0;
    for (float &x : expected) {
        const float y = k.b0 * x + z1;
        z1 = z2 + k.b1 * x - k.a1 * y;
        z2 = k.b2 * x - k.a2 * y;
        x = y;
    }
    APP::smoothHighFrequencies(expected, 24000, 10000);
    std::vector<float> actual = input;
    APP::applyTtsPostProcessing(actual, 24000, -3, true);
    EXPECT_EQ(actual, expected);

    // No shelf for 0 and NaN; no low-pass without smoothing.
    std::vector<float> highPassOnly = input;
    APP::removeRumble(highPassOnly, 24000, 80);
    for (float amount : {0.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> skipped = input;
        APP::applyTtsPostProcessing(skipped, 24000, amount, false);
        EXPECT_EQ(skipped, highPassOnly) << amount;
    }
    // Two samples: high-pass only, even with a negative amount.
    std::vector<float> pair{0.0f, 1.0f};
    APP::applyTtsPostProcessing(pair, 24000, -3, false);
    EXPECT_NEAR(pair[1], 0.97949f, 1e-5f);
}

TEST(AudioPostProcessorTest, ANonFiniteSampleStaysWhereItIsAndSpoilsNoOtherSample) {
    using Filter = void (*)(std::vector<float> &);
    const std::pair<const char *, Filter> filters[] = {
        {"rumble", [](std::vector<float> &s) { APP::removeRumble(s, 24000, 80); }},
        {"smoothing", [](std::vector<float> &s) { APP::smoothHighFrequencies(s, 24000, 10000); }},
        {"de-essing", [](std::vector<float> &s) { APP::deEss(s, 24000, 6000, -3); }},
        {"chain", [](std::vector<float> &s) { APP::applyTtsPostProcessing(s, 24000, -3, true); }},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> clean;
    for (int i = 0; i < 64; ++i)
        clean.push_back(0.5f * std::sin(0.3f * static_cast<float>(i)));
    // Bad samples at the start, in the middle and at the end.
    const std::vector<std::pair<std::size_t, float>> bad = {
        {0, nan}, {10, inf}, {11, -inf}, {30, nan}, {66, inf}};
    for (const auto &[name, filter] : filters) {
        std::vector<float> expected = clean;
        filter(expected);
        std::vector<float> samples = clean;
        for (const auto &[at, value] : bad)
            samples.insert(samples.begin() + static_cast<std::ptrdiff_t>(at), value);
        filter(samples);
        std::vector<float> kept;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto found =
                std::find_if(bad.begin(), bad.end(), [&](const auto &b) { return b.first == i; });
            if (found == bad.end())
                kept.push_back(samples[i]);
            else if (std::isnan(found->second))
                EXPECT_TRUE(std::isnan(samples[i])) << name << " at " << i;
            else
                EXPECT_EQ(samples[i], found->second) << name << " at " << i;
        }
        EXPECT_EQ(kept, expected) << name;
    }
}

TEST(AudioPostProcessorTest, ARateCornerOrGainWithoutMeaningLeavesTheSamplesUnfiltered) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        const char *name;
        void (*filter)(std::vector<float> &, float);
        std::vector<float> values;
    } cases[] = {
        {"rumble rate",
         [](std::vector<float> &s, float v) { APP::removeRumble(s, v, 80); },
         {0, -24000, nan, inf, -inf, tiny}},
        {"rumble corner",
         [](std::vector<float> &s, float v) { APP::removeRumble(s, 24000, v); },
         {0, -80, nan, inf, -inf, tiny}},
        {"smoothing rate",
         [](std::vector<float> &s, float v) { APP::smoothHighFrequencies(s, v, 10000); },
         {0, -24000, nan, inf, -inf, tiny}},
        {"smoothing corner",
         [](std::vector<float> &s, float v) { APP::smoothHighFrequencies(s, 24000, v); },
         {0, -10000, nan, inf, -inf, tiny}},
        {"shelf rate",
         [](std::vector<float> &s, float v) { APP::deEss(s, v, 6000, -3); },
         {0, -24000, nan, inf, -inf}},
        {"shelf corner",
         [](std::vector<float> &s, float v) { APP::deEss(s, 24000, v, -3); },
         {0, -6000, nan, inf, -inf}},
        {"shelf gain",
         [](std::vector<float> &s, float v) { APP::deEss(s, 24000, 6000, v); },
         {nan, inf, -inf, 1e30f, -1e30f, 3000, -3000}},
        {"chain rate",
         [](std::vector<float> &s, float v) { APP::applyTtsPostProcessing(s, v, -3, true); },
         {0, -24000, nan, inf, -inf}},
        {"chain gain",
         [](std::vector<float> &s, float v) {
             std::vector<float> rumbled = s;
             APP::removeRumble(rumbled, 24000, 80);
             APP::applyTtsPostProcessing(s, 24000, v, false);
             // Only the shelf is skipped: the rumble filter still runs.
             EXPECT_EQ(s, rumbled);
             s = {0.3f, -0.8f, 0.1f, 0.9f, -0.4f, 0.05f, -0.6f};
         },
         {-inf, -1e30f, -3000}},
    };
    const std::vector<float> noise{0.3f, -0.8f, 0.1f, 0.9f, -0.4f, 0.05f, -0.6f};
    for (const auto &c : cases) {
        for (float value : c.values) {
            std::vector<float> samples = noise;
            c.filter(samples, value);
            EXPECT_EQ(samples, noise) << c.name << " " << value;
        }
    }
}

// At 8000 or 11025 samples per second the 6000 Hz shelf lies above the Nyquist frequency: its formulas
// give an unstable filter whose output grows to infinity within a second. Just below, it still runs.
TEST(AudioPostProcessorTest, AShelfCornerAtOrAboveHalfTheRateLeavesTheSamplesUnfiltered) {
    std::vector<float> noise(24000);
    uint32_t seed = 12345;
    for (float &sample : noise) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    // At exactly 12000 the corner is half the rate, though the shelf's rounded angle falls one unit
    // short of π.
    for (const float rate : {8000.0f, 11025.0f, 12000.0f}) {
        for (const float gain : {-3.0f, -24.0f}) {
            std::vector<float> samples = noise;
            APP::deEss(samples, rate, 6000, gain);
            EXPECT_EQ(samples, noise) << rate << " " << gain;

            std::vector<float> rumbled = noise;
            APP::removeRumble(rumbled, rate, 80);
            samples = noise;
            APP::applyTtsPostProcessing(samples, rate, gain, false);
            EXPECT_EQ(samples, rumbled) << rate << " " << gain;
        }
    }
    for (const float rate : {12100.0f, 16000.0f}) {
        std::vector<float> samples = noise;
        APP::applyTtsPostProcessing(samples, rate, -3, false);
        std::vector<float> rumbled = noise;
        APP::removeRumble(rumbled, rate, 80);
        EXPECT_NE(samples, rumbled) << rate;
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) < 2.0f; }))
            << rate;
    }
}

TEST(AudioPostProcessorTest, FullScaleSamplesOfOppositeSignsLeaveEveryLaterSampleFinite) {
    using Filter = void (*)(std::vector<float> &);
    const std::pair<const char *, Filter> filters[] = {
        {"rumble", [](std::vector<float> &s) { APP::removeRumble(s, 24000, 80); }},
        {"smoothing", [](std::vector<float> &s) { APP::smoothHighFrequencies(s, 24000, 10000); }},
        {"de-essing", [](std::vector<float> &s) { APP::deEss(s, 24000, 6000, -3); }},
        {"raising shelf", [](std::vector<float> &s) { APP::deEss(s, 24000, 6000, 12); }},
        {"chain", [](std::vector<float> &s) { APP::applyTtsPostProcessing(s, 24000, -3, true); }},
    };
    const float most = std::numeric_limits<float>::max();
    for (const auto &[name, filter] : filters) {
        std::vector<float> samples(24000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        samples[0] = most;
        samples[1] = -most;
        filter(samples);
        const auto broken = std::find_if(samples.begin(), samples.end(), [](float v) { return !std::isfinite(v); });
        EXPECT_EQ(broken, samples.end()) << name << " at " << (broken - samples.begin());
    }
}

} // namespace
} // namespace DuzezorEduzu
