#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"

#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace DuzezorEduzu {
namespace {

TEST(LuxTtsMelExtractorTest, FramesFollowTheSampleCount) {
    const LuxTtsMelExtractor extractor;
    const std::pair<int, int> cases[] = {{0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {24000, 94}};
    for (const auto &[samples, frames] : cases) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), frames) << samples;
        const auto mel = extractor.extract(testsupport::makeNoise(static_cast<std::size_t>(samples), 3, 0.3f));
        ASSERT_EQ(mel.size(), static_cast<std::size_t>(frames)) << samples;
        for (const auto &frame : mel)
            EXPECT_EQ(frame.size(), 100u);
    }
}

TEST(LuxTtsMelExtractorTest, SilenceSitsOnTheFloor) {
    const auto mel = LuxTtsMelExtractor().extract(std::vector<float>(2000, 0.0f));
    ASSERT_EQ(mel.size(), 8u);
    for (const auto &frame : mel)
        for (const float value : frame)
            EXPECT_EQ(value, std::log(1e-7f));
}

TEST(LuxTtsMelExtractorTest, TheWindowIsPeriodicAndTheTrianglesUnnormalised) {
    const auto window = LuxTtsMelExtractor::periodicHannWindow(1024);
    ASSERT_EQ(window.size(), 1024u);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_FLOAT_EQ(window[256], 0.5f);
    EXPECT_FLOAT_EQ(window[512], 1.0f);
    EXPECT_FLOAT_EQ(window[1023], window[1]);

    const auto bank = LuxTtsMelExtractor::htkMelFilterbank(1024, 100, 24000);
    ASSERT_EQ(bank.size(), 100u * 513u);
    for (int m = 0; m < 100; ++m) {
        const float *row = bank.data() + m * 513;
        const float peak = *std::max_element(row, row + 513);
        EXPECT_LE(peak, 1.0f) << m;
        // Bands several bins wide peak between bins, near 1: no division by the band's width (which
        // would leave them near 0.01).
        if (m >= 20) {
            EXPECT_GT(peak, 0.5f) << m;
        }
    }
}

TEST(LuxTtsMelExtractorTest, AOneKilohertzTonePeaksInTheBandsAroundIt) {
    const auto mel = LuxTtsMelExtractor().extract(testsupport::makeTone(1000.0, 24000.0, 12000, 0.5f));
    // The band centres on either side of 1 kHz on the HTK scale.
    const auto toMel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    const double step = toMel(12000.0) / 101.0;
    const int below = static_cast<int>(std::floor(toMel(1000.0) / step)) - 1;
    for (std::size_t t = 5; t + 5 < mel.size(); ++t) {
        const int peak = static_cast<int>(std::max_element(mel[t].begin(), mel[t].end()) - mel[t].begin());
        EXPECT_TRUE(peak == below || peak == below + 1) << "frame " << t << " peaks in band " << peak;
    }
}

// Frame t computed the long way: mirrored padding without the edge sample, the window, a plain DFT in
// double precision, magnitudes, the bank, the floor and the log.
std::vector<double> luxReferenceFrame(const std::vector<float> &x, int t) {
    const int n = static_cast<int>(x.size());
    std::vector<double> padded(static_cast<std::size_t>(n) + 1024);
    for (int i = 0; i < 512; ++i) {
        padded[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(512 - i)];
        padded[static_cast<std::size_t>(n + 512 + i)] = x[static_cast<std::size_t>(n - 2 - i)];
    }
    for (int i = 0; i < n; ++i)
        padded[static_cast<std::size_t>(512 + i)] = x[static_cast<std::size_t>(i)];
    const auto window = LuxTtsMelExtractor::periodicHannWindow(1024);
    const auto bank = LuxTtsMelExtractor::htkMelFilterbank(1024, 100, 24000);
    std::vector<double> magnitude(513);
    for (int k = 0; k < 513; ++k) {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < 1024; ++i)
            sum += padded[static_cast<std::size_t>(t * 256 + i)] * static_cast<double>(window[static_cast<std::size_t>(i)]) *
                   std::polar(1.0, -2.0 * std::numbers::pi * k * i / 1024.0);
        magnitude[static_cast<std::size_t>(k)] = std::abs(sum);
    }
    std::vector<double> frame(100);
    for (int m = 0; m < 100; ++m) {
        double energy = 0.0;
        for (int k = 0; k < 513; ++k)
            energy += bank[static_cast<std::size_t>(m * 513 + k)] * magnitude[static_cast<std::size_t>(k)];
        frame[static_cast<std::size_t>(m)] = std::log(std::max(energy, 1e-7));
    }
    return frame;
}

TEST(LuxTtsMelExtractorTest, EdgeFramesSeeTheMirrorWithoutTheEdgeSample) {
    const std::vector<float> x = testsupport::makeNoise(1500, 11, 0.4f);
    const auto mel = LuxTtsMelExtractor().extract(x);
    ASSERT_EQ(mel.size(), 6u);
    for (const int t : {0, 1, 5}) {
        const auto expected = luxReferenceFrame(x, t);
        for (int m = 0; m < 100; ++m)
            EXPECT_NEAR(mel[static_cast<std::size_t>(t)][static_cast<std::size_t>(m)], expected[static_cast<std::size_t>(m)],
                        2e-3)
                << "frame " << t << " band " << m;
    }
}

} // namespace
} // namespace DuzezorEduzu
