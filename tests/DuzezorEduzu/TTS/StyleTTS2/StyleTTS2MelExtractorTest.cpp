#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace DuzezorEduzu {
namespace {

StyleTTS2MelExtractor styleTts2ManagerExtractor() {
    using namespace StyleTTS2Constants;
    return StyleTTS2MelExtractor(melNFFT, melWinLength, melHopLength, melNMels, melFilterSampleRate, melLogMean,
                                 melLogStd, melLogEpsilon);
}

// A tone plus seeded noise, so every band holds power well above the floor.
std::vector<float> styleTts2MelSignal(std::size_t count) {
    std::vector<float> signal(count);
    uint32_t state = 99;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        signal[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * i / 24000.0) + 0.2 * noise);
    }
    return signal;
}

TEST(StyleTTS2MelExtractorTest, FrameCountsFollowTheHop) {
    const auto extractor = styleTts2ManagerExtractor();
    struct Row {
        std::size_t samples;
        int frames;
    };
    for (const Row row : {Row{24000, 81}, Row{0, 1}, Row{1, 1}, Row{299, 1}, Row{300, 2}, Row{1024, 4}}) {
        const auto result = extractor.compute(std::vector<float>(row.samples, 0.25f));
        EXPECT_EQ(result.frames, row.frames) << row.samples;
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(row.frames) * 80) << row.samples;
        for (float value : result.mel)
            ASSERT_TRUE(std::isfinite(value)) << row.samples;
    }
}

TEST(StyleTTS2MelExtractorTest, SilenceSitsAtTheNormalisedFloor) {
    const auto result = styleTts2ManagerExtractor().compute({});
    ASSERT_EQ(result.mel.size(), 80u);
    const float floor = (std::log(1e-5f) + 4.0f) / 4.0f;
    for (float value : result.mel)
        EXPECT_EQ(value, floor);
}

TEST(StyleTTS2MelExtractorTest, ReflectPaddingClampsShortInputs) {
    struct Row {
        std::vector<float> x;
        std::size_t pad;
        std::vector<float> padded;
    };
    const Row rows[] = {
        {{1, 2, 3, 4, 5}, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
        {{1, 2, 3}, 5, {3, 3, 3, 3, 2, 1, 2, 3, 2, 1, 1, 1, 1}},
        {{7}, 2, {7, 7, 7, 7, 7}},
        {{}, 2, {0, 0, 0, 0}},
        {{1, 2}, 0, {1, 2}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(row.x, row.pad), row.padded) << row.x.size() << "/" << row.pad;
}

TEST(StyleTTS2MelExtractorTest, WindowIsAPeriodicHannCentredInTheFrame) {
    const auto window = StyleTTS2MelExtractor::hannWindowPadded(1200, 2048);
    ASSERT_EQ(window.size(), 2048u);
    for (std::size_t i = 0; i < 424; ++i) {
        EXPECT_EQ(window[i], 0.0f) << i;
        EXPECT_EQ(window[2047 - i], 0.0f) << 2047 - i;
    }
    EXPECT_EQ(window[424], 0.0f);
    EXPECT_EQ(std::max_element(window.begin(), window.end()) - window.begin(), 1024);
    EXPECT_NEAR(window[1024], 1.0f, 1e-6f);
    // Periodic: symmetric about the peak, with no second zero at the far end.
    EXPECT_FLOAT_EQ(window[1024 - 300], window[1024 + 300]);
    EXPECT_GT(window[1623], 0.0f);
}

TEST(StyleTTS2MelExtractorTest, FilterBankIsUnnormalisedTrianglesWithinItsRange) {
    const auto extractor = styleTts2ManagerExtractor();
    const auto &bank = extractor.melFilterbankFlat();
    ASSERT_EQ(bank.size(), 80u * 1025u);
    for (float weight : bank) {
        ASSERT_GE(weight, 0.0f);
        ASSERT_LE(weight, 1.0f);
    }
    // The widest triangles peak at 1 and cover many bins (an area-normalised bank would sum to
    // about 2 / width in Hz).
    const float *last = bank.data() + 79 * 1025;
    EXPECT_GT(*std::max_element(last, last + 1025), 0.9f);
    EXPECT_GT(std::accumulate(last, last + 1025, 0.0f), 10.0f);

    // Built for 8 kHz with an upper edge of 2 kHz: bins above 2 kHz (bin 512 of 1025) weigh nothing.
    const auto narrow = StyleTTS2MelExtractor::htkMelFilterbank(20, 2048, 8000, 0.0f, 2000.0f);
    for (int m = 0; m < 20; ++m) {
        for (int j = 513; j < 1025; ++j)
            ASSERT_EQ(narrow[static_cast<std::size_t>(m) * 1025 + j], 0.0f) << m << "/" << j;
        EXPECT_GT(*std::max_element(narrow.begin() + m * 1025, narrow.begin() + (m + 1) * 1025), 0.0f) << m;
    }
}

TEST(StyleTTS2MelExtractorTest, MatchesAPlainDftBandMajor) {
    const auto extractor = styleTts2ManagerExtractor();
    const std::vector<float> audio = styleTts2MelSignal(2100);
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 8);

    const std::size_t n = 2048, bins = 1025;
    const auto padded = StyleTTS2MelExtractor::reflectPad(audio, n / 2);
    const auto &window = extractor.window();
    const auto &bank = extractor.melFilterbankFlat();
    std::vector<double> cosTable(n), sinTable(n);
    for (std::size_t k = 0; k < n; ++k) {
        cosTable[k] = std::cos(2 * std::numbers::pi * k / n);
        sinTable[k] = std::sin(2 * std::numbers::pi * k / n);
    }
    for (int t = 0; t < result.frames; ++t) {
        std::vector<double> frame(n);
        for (std::size_t k = 0; k < n; ++k)
            frame[k] = static_cast<double>(padded[t * 300 + k]) * window[k];
        std::vector<double> power(bins);
        for (std::size_t b = 0; b < bins; ++b) {
            double re = 0, im = 0;
            for (std::size_t k = 0; k < n; ++k) {
                re += frame[k] * cosTable[(b * k) % n];
                im -= frame[k] * sinTable[(b * k) % n];
            }
            power[b] = re * re + im * im;
        }
        for (std::size_t m = 0; m < 80; ++m) {
            double s = 0;
            for (std::size_t b = 0; b < bins; ++b)
                s += bank[m * bins + b] * power[b];
            const double expected = (std::log(1e-5 + s) + 4.0) / 4.0;
            ASSERT_NEAR(result.mel[m * result.frames + t], expected, 1e-3) << "band " << m << " frame " << t;
        }
    }
}

TEST(StyleTTS2MelExtractorTest, RefusesParametersThatCannotFrame) {
    struct Row {
        int nFFT, winLength, hopLength, nMels;
    };
    for (const Row row : {Row{0, 0, 300, 80}, Row{2048, 4096, 300, 80}, Row{2048, -1, 300, 80},
                          Row{2048, 1200, 0, 80}, Row{2048, 1200, 300, -1}})
        EXPECT_THROW(StyleTTS2MelExtractor(row.nFFT, row.winLength, row.hopLength, row.nMels, 16000, -4, 4, 1e-5f),
                     std::invalid_argument)
            << row.nFFT << "/" << row.winLength << "/" << row.hopLength << "/" << row.nMels;
}

} // namespace
} // namespace DuzezorEduzu
