#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"
#include "platform/dsp/VectorLevel.h"

namespace {

using DuzezorEduzu::CohereAsrError;
using DuzezorEduzu::CohereMelSpectrogram;

CohereMelSpectrogram::Config cohereMelTestConfig(int64_t winLength = 400, int64_t hop = 160,
                                                 float preemph = 0.97f) {
    return {16000, winLength, hop, 128, 0.0f, 8000.0f, preemph, 2.0f, 5.9604645e-8f, 1e-5f};
}

// Noise with a tone on top, the same every run.
std::vector<float> cohereMelTestSignal(std::size_t count) {
    std::vector<float> samples(count);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        samples[i] = 0.3f * noise + 0.5f * std::sin(0.07f * static_cast<float>(i));
    }
    return samples;
}

// The front end written out plainly in double precision: the textbook DFT, the same window and
// filter formulas, no shortcuts.
std::vector<std::vector<double>> cohereMelReference(const CohereMelSpectrogram::Config &c,
                                                    const std::vector<float> &x) {
    int64_t nFFT = 1;
    while (nFFT < c.winLength)
        nFFT *= 2;
    std::vector<double> window(static_cast<std::size_t>(nFFT), 0.0);
    for (int64_t i = 0; c.winLength > 1 && i < c.winLength; ++i)
        window[static_cast<std::size_t>((nFFT - c.winLength) / 2 + i)] =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                  static_cast<double>(c.winLength - 1)));

    const auto toMel = [](double f) {
        return f < 1000 ? f / (200.0 / 3.0) : 15 + std::log(f / 1000) / (std::log(6.4) / 27);
    };
    const auto toHz = [](double m) {
        return m < 15 ? m * (200.0 / 3.0) : 1000 * std::exp((m - 15) * (std::log(6.4) / 27));
    };
    const int64_t h = nFFT / 2;
    std::vector<double> points(static_cast<std::size_t>(c.nMels + 2));
    for (int64_t j = 0; j < c.nMels + 2; ++j)
        points[static_cast<std::size_t>(j)] =
            toHz(toMel(c.fMin) +
                 (toMel(c.fMax) - toMel(c.fMin)) / static_cast<double>(c.nMels + 1) * static_cast<double>(j));

    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> z(static_cast<std::size_t>(n + 2 * h), 0.0);
    for (int64_t i = 0; i < n; ++i)
        z[static_cast<std::size_t>(h + i)] =
            (c.preemph != 0 && n >= 2 && i > 0)
                ? x[static_cast<std::size_t>(i)] -
                      static_cast<double>(c.preemph) * x[static_cast<std::size_t>(i - 1)]
                : x[static_cast<std::size_t>(i)];
    const int64_t frames = n / c.hopLength + 1;
    const int64_t valid = n / c.hopLength;
    std::vector<std::vector<double>> mel(static_cast<std::size_t>(c.nMels),
                                         std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    for (int64_t t = 0; t < frames; ++t) {
        std::vector<double> power(static_cast<std::size_t>(h + 1));
        for (int64_t k = 0; k <= h; ++k) {
            std::complex<double> sum = 0;
            for (int64_t i = 0; i < nFFT; ++i)
                sum += z[static_cast<std::size_t>(t * c.hopLength + i)] *
                       window[static_cast<std::size_t>(i)] *
                       std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i * k) /
                                           static_cast<double>(nFFT));
            power[static_cast<std::size_t>(k)] = std::pow(std::abs(sum), static_cast<double>(c.magPower));
        }
        for (int64_t m = 0; m < c.nMels; ++m) {
            const double l = points[static_cast<std::size_t>(m)],
                         ce = points[static_cast<std::size_t>(m + 1)],
                         u = points[static_cast<std::size_t>(m + 2)];
            double energy = 0;
            for (int64_t k = 0; k <= h; ++k) {
                const double f =
                    static_cast<double>(c.sampleRate) * static_cast<double>(k) / static_cast<double>(nFFT);
                if (f < l || f > u)
                    continue;
                const double weight = f <= ce ? (f - l) / (ce - l) : (u - f) / (u - ce);
                energy += weight * 2.0 / (u - l) * power[static_cast<std::size_t>(k)];
            }
            mel[static_cast<std::size_t>(m)][static_cast<std::size_t>(t)] =
                std::log(static_cast<double>(c.logZeroGuard) + energy);
        }
    }
    for (auto &band : mel) {
        if (valid >= 2) {
            double mean = 0, squares = 0;
            for (int64_t t = 0; t < valid; ++t)
                mean += band[static_cast<std::size_t>(t)] / static_cast<double>(valid);
            for (int64_t t = 0; t < valid; ++t)
                squares +=
                    (band[static_cast<std::size_t>(t)] - mean) * (band[static_cast<std::size_t>(t)] - mean);
            const double sigma = std::sqrt(squares / static_cast<double>(valid - 1));
            for (int64_t t = 0; t < valid; ++t)
                band[static_cast<std::size_t>(t)] =
                    (band[static_cast<std::size_t>(t)] - mean) / (c.cmvnEpsilon + sigma);
        }
        for (int64_t t = valid; t < frames; ++t)
            band[static_cast<std::size_t>(t)] = 0;
    }
    return mel;
}

TEST(CohereMelSpectrogramTest, FeaturesMatchAPlainDoublePrecisionReference) {
    std::vector<float> impulses(1600, 0.0f);
    impulses[3 * 160] = 1.0f; // lands in the middle of frame 3
    impulses[7 * 160] = -0.5f;
    const struct {
        const char *name;
        CohereMelSpectrogram::Config config;
        std::vector<float> audio;
        double tolerance;
    } cases[] = {
        {"noise and tone", cohereMelTestConfig(), cohereMelTestSignal(1600), 2e-3},
        {"impulses without pre-emphasis", cohereMelTestConfig(400, 160, 0.0f), impulses, 2e-3},
        {"a window as long as the transform", cohereMelTestConfig(512), cohereMelTestSignal(2000), 2e-3},
        {"frames past several blocks of sixteen", cohereMelTestConfig(), cohereMelTestSignal(6000), 2e-3},
        {"magnitudes rather than power",
         [] {
             auto config = cohereMelTestConfig();
             config.magPower = 1.0f;
             return config;
         }(),
         cohereMelTestSignal(1600), 2e-3},
        {"one raw frame (160 to 319 samples)", cohereMelTestConfig(), cohereMelTestSignal(300), 1e-4},
        {"one sample with a hop of one is not pre-emphasised", cohereMelTestConfig(400, 1), {0.75f}, 1e-4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CohereMelSpectrogram front(c.config);
        const auto out = front.compute(c.audio);
        const auto expected = cohereMelReference(c.config, c.audio);
        EXPECT_EQ(out.validFrames, static_cast<int64_t>(c.audio.size()) / c.config.hopLength);
        ASSERT_EQ(out.mel.size(), expected.size());
        for (std::size_t m = 0; m < expected.size(); ++m) {
            ASSERT_EQ(out.mel[m].size(), expected[m].size());
            for (std::size_t t = 0; t < expected[m].size(); ++t)
                ASSERT_NEAR(out.mel[m][t], expected[m][t],
                            c.tolerance * std::max(1.0, std::abs(expected[m][t])))
                    << "band " << m << " frame " << t;
        }
    }
}

// The vector paths (pre-emphasis, the turn of each block of frames into columns, the band sums, the
// normalisation) give the plain path's bits, for whole and partial blocks of frames.
TEST(CohereMelSpectrogramTest, EveryVectorLevelGivesTheSameBits) {
    using platform::dsp::VectorLevel;
    auto magnitudes = cohereMelTestConfig();
    magnitudes.magPower = 1.0f;
    const struct {
        const char *name;
        CohereMelSpectrogram::Config config;
        std::size_t samples;
    } cases[] = {{"power, 34 frames", cohereMelTestConfig(), 5300},
                 {"magnitudes, 38 frames", magnitudes, 6000},
                 {"no pre-emphasis, 3 frames", cohereMelTestConfig(400, 160, 0.0f), 500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CohereMelSpectrogram front(c.config);
        const auto audio = cohereMelTestSignal(c.samples);
        platform::dsp::limitVectorLevel(VectorLevel::Generic);
        const auto plain = front.compute(audio);
        for (VectorLevel level : {VectorLevel::Avx2, VectorLevel::Avx512}) {
            if (level > platform::dsp::cpuVectorLevel())
                continue;
            platform::dsp::limitVectorLevel(level);
            const auto out = front.compute(audio);
            ASSERT_EQ(out.mel.size(), plain.mel.size());
            for (std::size_t m = 0; m < plain.mel.size(); ++m) {
                ASSERT_EQ(out.mel[m].size(), plain.mel[m].size());
                ASSERT_EQ(
                    std::memcmp(out.mel[m].data(), plain.mel[m].data(), plain.mel[m].size() * sizeof(float)),
                    0)
                    << "band " << m << ", level " << static_cast<int>(level);
            }
        }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

TEST(CohereMelSpectrogramTest, FrameCountsAndTheZeroFrames) {
    const CohereMelSpectrogram front(cohereMelTestConfig());
    EXPECT_EQ(front.nFFT(), 512);
    const auto full = front.compute(cohereMelTestSignal(560000));
    EXPECT_EQ(full.validFrames, 3500);
    ASSERT_EQ(full.mel.size(), 128u);
    for (const auto &band : full.mel) {
        ASSERT_EQ(band.size(), 3501u);
        ASSERT_EQ(band[3500], 0.0f);
    }

    // Fewer samples than one hop: nothing is valid, everything is zero. Silence: every band is
    // constant, so normalisation leaves zeros.
    for (const auto &audio :
         {cohereMelTestSignal(159), std::vector<float>(1600, 0.0f), std::vector<float>{}}) {
        const auto out = front.compute(audio);
        for (const auto &band : out.mel)
            for (float value : band)
                ASSERT_EQ(value, 0.0f) << audio.size();
    }
    EXPECT_EQ(front.validFrameCount(-5), 0);
    EXPECT_EQ(front.validFrameCount(319), 1);
}

TEST(CohereMelSpectrogramTest, TheTransformSizeAndBadSettings) {
    const struct {
        int64_t winLength;
        int64_t nFFT;
    } sizes[] = {{0, 1}, {1, 1}, {2, 2}, {257, 512}, {400, 512}, {512, 512}};
    for (const auto &s : sizes)
        EXPECT_EQ(CohereMelSpectrogram(cohereMelTestConfig(s.winLength)).nFFT(), s.nFFT) << s.winLength;

    // A one-point transform has no frame to read from an empty signal, and must not read past it.
    EXPECT_TRUE(CohereMelSpectrogram(cohereMelTestConfig(1)).compute({}).mel.front().empty());

    for (int64_t hop : {0, -160}) {
        try {
            CohereMelSpectrogram front(cohereMelTestConfig(400, hop));
            ADD_FAILURE() << "accepted a hop of " << hop;
        } catch (const CohereAsrError &error) {
            EXPECT_EQ(error.errorCase(), CohereAsrError::Case::invalidInput);
            EXPECT_STREQ(error.what(), "Invalid input: hopLength must be at least 1");
        }
    }
}

// Settings that would make the front end double its transform size without end, allocate gigabytes,
// or turn every feature into NaN are refused when it is built, naming the setting.
TEST(CohereMelSpectrogramTest, SettingsThatCannotGiveFeaturesAreRefused) {
    using Config = CohereMelSpectrogram::Config;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        void (*change)(Config &, float nan, float inf);
        const char *description;
    } cases[] = {
        {[](Config &c, float, float) { c.winLength = std::numeric_limits<int64_t>::max(); },
         "winLength is 9223372036854775807; it must be at most 16777216"},
        {[](Config &c, float, float) { c.winLength = (int64_t{1} << 24) + 1; },
         "winLength is 16777217; it must be at most 16777216"},
        {[](Config &c, float, float) { c.nMels = int64_t{1} << 40; },
         "nMels x (nFFT / 2 + 1) is 1099511627776 x 257; it must be a product of at most 268435456"},
        {[](Config &c, float nan, float) { c.fMin = nan; }, "fMin is nan; it must be a finite number"},
        {[](Config &c, float, float inf) { c.fMax = inf; }, "fMax is inf; it must be a finite number"},
        {[](Config &c, float nan, float) { c.preemph = nan; }, "preemph is nan; it must be a finite number"},
        {[](Config &c, float nan, float) { c.magPower = nan; },
         "magPower is nan; it must be a finite number"},
        {[](Config &c, float, float inf) { c.logZeroGuard = -inf; },
         "logZeroGuard is -inf; it must be a finite number"},
        {[](Config &c, float nan, float) { c.cmvnEpsilon = nan; },
         "cmvnEpsilon is nan; it must be a finite number"},
    };
    for (const auto &c : cases) {
        Config config = cohereMelTestConfig();
        c.change(config, nan, inf);
        try {
            CohereMelSpectrogram front(config);
            ADD_FAILURE() << "accepted: " << c.description;
        } catch (const CohereAsrError &error) {
            EXPECT_EQ(error.errorCase(), CohereAsrError::Case::invalidInput);
            EXPECT_EQ(std::string(error.what()),
                      std::string("Invalid input: CohereMelSpectrogram.Config: ") + c.description);
        }
    }
}

TEST(CohereMelSpectrogramTest, PadOrTruncateFitsTheEncoderInput) {
    const struct {
        std::size_t frames;
        int64_t validFrames;
        int64_t featureLength;
    } cases[] = {{5001, 5000, 3500}, {101, 100, 100}, {3500, 3500, 3500}};
    for (const auto &c : cases) {
        std::vector<std::vector<float>> mel(3, std::vector<float>(c.frames, 1.0f));
        const auto [fitted, featureLength] = CohereMelSpectrogram::padOrTruncate(mel, c.validFrames, 3500);
        EXPECT_EQ(featureLength, c.featureLength);
        ASSERT_EQ(fitted.size(), 3u);
        for (const auto &band : fitted) {
            ASSERT_EQ(band.size(), 3500u);
            EXPECT_EQ(band[std::min<std::size_t>(c.frames, 3500) - 1], 1.0f);
            if (c.frames < 3500) {
                EXPECT_EQ(band[c.frames], 0.0f);
            }
        }
    }
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 100, 3500).second, 0);
}

} // namespace
