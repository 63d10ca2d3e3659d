#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace v3 = testsupport::kokorov3;

class KokoroAneV3NativeSourceTest : public ::testing::Test {
protected:
    KokoroAneV3NativeSource load(const std::string &json) {
        const fs::path file = folder.path() / "native-source.json";
        std::ofstream(file) << json;
        return KokoroAneV3NativeSource(file);
    }
    KokoroAneV3NativeSource source() { return load(v3::nativeSourceJson(values)); }

    test_support::TempFolder folder{"kokoro-v3-source"};
    v3::NativeSourceValues values = v3::nativeSourceValues();
};

std::vector<float> pitchRamp(std::size_t frames) {
    std::vector<float> f0(frames);
    for (std::size_t j = 0; j < frames; ++j)
        f0[j] = j % 7 == 3 ? 0.0f : 90.0f + 4.5f * static_cast<float>(j); // a few unvoiced frames
    return f0;
}

TEST_F(KokoroAneV3NativeSourceTest, WaveformAndSpectrumFollowThePlainComputation) {
    const KokoroAneV3NativeSource s = source();
    const std::vector<float> f0 = pitchRamp(24);
    const std::vector<float> wave = s.waveform(f0);
    const std::vector<double> expectedWave = v3::referenceWaveform(values, f0, true);
    ASSERT_EQ(wave.size(), expectedWave.size());
    for (std::size_t k = 0; k < wave.size(); ++k)
        ASSERT_NEAR(wave[k], expectedWave[k], 1e-4) << k;

    const std::vector<float> spectrum = s.spectrum(wave);
    const std::vector<double> expectedSpectrum = v3::referenceSpectrum(values, {wave.begin(), wave.end()});
    ASSERT_EQ(spectrum.size(), 22u * (7200 / 5 + 1));
    const std::size_t columns = 7200 / 5 + 1;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const bool isPhase = k >= 11 * columns;
        // Phase of a near-zero bin is noise; compare it only where the magnitude is clear of zero.
        if (isPhase && expectedSpectrum[k - 11 * columns] < 1e-3)
            continue;
        if (isPhase) // -pi and pi are the same angle
            ASSERT_NEAR(std::remainder(spectrum[k] - expectedSpectrum[k], 2 * std::numbers::pi), 0.0, 1e-3)
                << k;
        else
            ASSERT_NEAR(spectrum[k], expectedSpectrum[k], 1e-5) << k;
    }
}

TEST_F(KokoroAneV3NativeSourceTest, RepeatedCallsGiveIdenticalBits) {
    const KokoroAneV3NativeSource s = source();
    const std::vector<float> f0 = pitchRamp(400);
    const std::vector<float> first = s.waveform(f0);
    EXPECT_EQ(first, s.waveform(f0));
    EXPECT_EQ(s.spectrum(first), s.spectrum(first));
}

TEST_F(KokoroAneV3NativeSourceTest, OneValueUsesTheFirstPhaseForAllSamples) {
    const std::vector<float> wave = source().waveform(std::vector<float>{200.0f});
    ASSERT_EQ(wave.size(), 300u);
    double sum = values.linearBias;
    for (int h = 1; h <= 9; ++h)
        sum +=
            values.linearWeights[h - 1] * (0.003 * 0.01 + 0.1 * std::sin(v3::definedPhases({200.0f}, h)[0]));
    for (float sample : wave)
        ASSERT_NEAR(sample, std::tanh(sum), 2e-6);
}

TEST_F(KokoroAneV3NativeSourceTest, VoicingStartsAboveTenHertz) {
    const KokoroAneV3NativeSource s = source();
    double weights = 0;
    for (double w : values.linearWeights)
        weights += w;
    const float unvoiced = static_cast<float>(std::tanh(values.linearBias + 0.00033333335 * weights));
    const std::vector<float> f0[] = {{10.0f}, {0.0f, -40.0f, 10.0f}};
    for (const auto &curve : f0)
        for (float sample : s.waveform(curve))
            ASSERT_NEAR(sample, unvoiced, 1e-6);
    const std::vector<float> voiced = s.waveform(std::vector<float>{10.000001f});
    EXPECT_GT(std::abs(voiced[150] - unvoiced), 1e-4);
}

TEST_F(KokoroAneV3NativeSourceTest, FrameCountLimits) {
    const KokoroAneV3NativeSource s = source();
    EXPECT_EQ(s.waveform(std::vector<float>(4000, 150.0f)).size(), 1'200'000u);
    const std::vector<float> refused[] = {{}, std::vector<float>(4001, 150.0f), {100.0f, NAN}, {INFINITY}};
    for (const auto &f0 : refused) {
        try {
            s.waveform(f0);
            ADD_FAILURE() << f0.size();
        } catch (const KokoroAneV3Error &error) {
            EXPECT_EQ(error.errorCase(), KokoroAneV3Error::Case::invalidInput);
            EXPECT_STREQ(error.what(), "Expected 1...4000 finite F0 frames");
        }
    }
}

TEST_F(KokoroAneV3NativeSourceTest, PitchesWhosePhasesOverflowAreRefusedByName) {
    const KokoroAneV3NativeSource s = source();
    struct Case {
        std::vector<float> f0;
        std::string message;
    };
    const Case cases[] = {
        // One value once overflowed in single precision and became 300 NaN samples.
        {{3e38f},
         "KokoroAneV3NativeSource: F0 of frame 0 is 3.0000000054977558e+38; it must be small enough "
         "in magnitude for its harmonic phases to stay finite"},
        {{150.0f, -3e38f, 150.0f},
         "KokoroAneV3NativeSource: F0 of frame 1 is -3.0000000054977558e+38; it "
         "must be small enough in magnitude for its harmonic phases to stay finite"},
        // Each value fits, their running sum does not.
        {std::vector<float>(4000, 2e35f),
         "KokoroAneV3NativeSource: F0 of frame 0 is 2.0000000818369575e+35; it must be small enough in "
         "magnitude for its harmonic phases to stay finite"},
    };
    for (const auto &c : cases) {
        try {
            s.waveform(c.f0);
            ADD_FAILURE() << c.f0.size() << " values accepted";
        } catch (const KokoroAneV3Error &error) {
            EXPECT_EQ(error.errorCase(), KokoroAneV3Error::Case::invalidInput);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // A pitch far past any voice but with finite phases still gives samples within [-1, 1].
    for (const float sample : s.waveform(std::vector<float>(4, 1e30f)))
        ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f) << sample;
}

TEST_F(KokoroAneV3NativeSourceTest, ShortWaveformsGiveOneFrameOfEdgeCopies) {
    const KokoroAneV3NativeSource s = source();
    const std::vector<float> samples{0.3f, -0.7f, 0.1f, 0.9f};
    for (std::size_t m = 1; m <= 4; ++m) {
        const std::vector<float> wave(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(m));
        const std::vector<float> spectrum = s.spectrum(wave);
        const std::vector<double> expected = v3::referenceSpectrum(values, {wave.begin(), wave.end()});
        ASSERT_EQ(spectrum.size(), 22u) << m;
        for (std::size_t k = 0; k < 11; ++k)
            EXPECT_NEAR(spectrum[k], expected[k], 1e-5) << m << " " << k;
    }
    const std::vector<float> refused[] = {{}, {0.1f, NAN}, {-INFINITY}};
    for (const auto &wave : refused)
        EXPECT_THROW(
            {
                try {
                    s.spectrum(wave);
                } catch (const KokoroAneV3Error &error) {
                    EXPECT_STREQ(error.what(), "Expected finite nonempty waveform");
                    throw;
                }
            },
            KokoroAneV3Error);
}

TEST_F(KokoroAneV3NativeSourceTest, EdgeBinsAreReal) {
    // The file's imaginary rows for bins 0 and 10 are not zero: they must not reach the result.
    const KokoroAneV3NativeSource s = source();
    const std::vector<float> spectrum = s.spectrum(s.waveform(pitchRamp(6)));
    const std::size_t columns = spectrum.size() / 22;
    for (std::size_t v : {0u, 10u})
        for (std::size_t c = 0; c < columns; ++c) {
            const float phase = spectrum[(11 + v) * columns + c];
            ASSERT_TRUE(phase == 0.0f || phase == static_cast<float>(std::numbers::pi)) << v << " " << phase;
        }
}

TEST_F(KokoroAneV3NativeSourceTest, MalformedParametersAreRefused) {
    auto resized = [&](std::vector<double> v3::NativeSourceValues::*field, std::size_t size) {
        v3::NativeSourceValues changed = values;
        (changed.*field).resize(size, 0.25);
        return v3::nativeSourceJson(changed);
    };
    std::string infinite = v3::nativeSourceJson(values);
    infinite.replace(infinite.find("\"linear_bias\":") + 14, 4, "1e39"); // beyond single precision
    const std::string invalid[] = {resized(&v3::NativeSourceValues::linearWeights, 8),
                                   resized(&v3::NativeSourceValues::linearWeights, 10),
                                   resized(&v3::NativeSourceValues::realBasis, 219),
                                   resized(&v3::NativeSourceValues::imagBasis, 221), infinite};
    for (const std::string &json : invalid) {
        try {
            load(json);
            ADD_FAILURE() << json.substr(0, 80);
        } catch (const KokoroAneV3Error &error) {
            EXPECT_EQ(error.errorCase(), KokoroAneV3Error::Case::invalidInput);
            EXPECT_STREQ(error.what(), "Invalid native source parameters");
        }
    }
    // JSON has no spelling for NaN, and a missing key is a decoding error: both pass through.
    std::string nan = v3::nativeSourceJson(values);
    nan.replace(nan.find("\"linear_bias\":") + 14, 4, "NaN");
    EXPECT_THROW(load(nan), nlohmann::json::exception);
    nlohmann::json withoutBias = nlohmann::json::parse(v3::nativeSourceJson(values));
    withoutBias.erase("linear_bias");
    EXPECT_THROW(load(withoutBias.dump()), nlohmann::json::exception);
    EXPECT_THROW(KokoroAneV3NativeSource(folder.path() / "absent.json"), fs::filesystem_error);
}

} // namespace
} // namespace DuzezorEduzu
