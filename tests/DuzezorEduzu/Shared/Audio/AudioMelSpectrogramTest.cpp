#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using DuzezorEduzu::AudioMelSpectrogram;
using Padding = AudioMelSpectrogram::PaddingMode;

namespace {
constexpr float kLogOfFloor = -16.635532f;

std::vector<float> noisyTone(std::size_t n, unsigned seed = 1) {
    std::vector<float> x(n);
    unsigned state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0) + 0.2 * noise);
    }
    return x;
}

// Independent reference: double-precision DFT of a frame, the filter bank and window the instance reports.
std::vector<double> referenceMel(const std::vector<double> &frame,
                                 const std::vector<std::vector<float>> &bank) {
    const std::size_t n = frame.size();
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double angle =
                -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            re += frame[t] * std::cos(angle);
            im += frame[t] * std::sin(angle);
        }
        power[k] = re * re + im * im;
    }
    std::vector<double> out;
    for (const auto &row : bank) {
        double e = 0;
        for (std::size_t k = 0; k < row.size(); ++k)
            e += row[k] * power[k];
        out.push_back(std::log(e + std::ldexp(1.0, -24)));
    }
    return out;
}

// Centred frame t of the pre-emphasised, padded signal, as the flat layouts build it.
std::vector<double> centredFrame(const std::vector<float> &audio, float last, int t,
                                 const std::vector<float> &window) {
    const int nFFT = 512, hop = 160, win = 400, pad = 256;
    std::vector<double> s(audio.size() + 2 * pad, 0.0);
    for (std::size_t i = 0; i < audio.size(); ++i)
        s[pad + i] = audio[i] - 0.97 * (i == 0 ? last : audio[i - 1]);
    std::vector<double> frame(nFFT, 0.0);
    const int offset = (nFFT - win) / 2;
    for (int i = 0; i < win; ++i) {
        const std::size_t idx = static_cast<std::size_t>(t * hop + offset + i);
        if (idx < s.size())
            frame[offset + i] = s[idx] * window[i];
    }
    return frame;
}
} // namespace

TEST(AudioMelSpectrogramTest, FlatLayoutsMatchPlainDftReference) {
    AudioMelSpectrogram mel;
    const auto audio = noisyTone(16000);
    const auto flat = mel.computeFlat(audio, 0.1f);
    const auto transposed = mel.computeFlatTransposed(audio, 0.1f);
    ASSERT_EQ(flat.melLength, 101);
    ASSERT_EQ(transposed.melLength, 101);
    const auto bank = mel.getFilterbank();
    const auto window = mel.getHannWindow();
    for (int t : {0, 1, 50, 99, 100}) {
        const auto ref = referenceMel(centredFrame(audio, 0.1f, t, window), bank);
        for (int m = 0; m < 128; ++m) {
            EXPECT_NEAR(flat.mel[m * flat.numFrames + t], ref[m], 2e-3) << "t=" << t << " m=" << m;
            EXPECT_NEAR(transposed.mel[t * 128 + m], ref[m], 2e-3) << "t=" << t << " m=" << m;
        }
    }
}

TEST(AudioMelSpectrogramTest, FilterBankFollowsSlaneyTriangles) {
    AudioMelSpectrogram mel;
    const auto bank = mel.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    ASSERT_EQ(bank[0].size(), 257u);
    // Independent double-precision construction; the single-precision tables agree closely.
    auto hzToMel = [](double f) {
        return f < 1000 ? f * 3 / 200 : 15 + std::log(f / 1000) / (std::log(6.4) / 27);
    };
    auto melToHz = [](double m) {
        return m < 15 ? m * 200 / 3 : 1000 * std::exp(std::log(6.4) / 27 * (m - 15));
    };
    const double melMax = hzToMel(8000);
    std::vector<double> edges;
    for (int i = 0; i < 130; ++i)
        edges.push_back(melToHz(melMax * i / 129));
    for (int m = 0; m < 128; ++m) {
        for (int j = 0; j < 257; ++j) {
            const double f = 16000.0 * j / 512;
            const double l = edges[m], c = edges[m + 1], r = edges[m + 2];
            double w = 0;
            if (l <= f && f < c)
                w = 2 / (r - l) * (f - l) / (c - l);
            else if (c <= f && f <= r)
                w = 2 / (r - l) * (r - f) / (r - c);
            EXPECT_NEAR(bank[m][j], w, 1e-4 * (1 + std::abs(w))) << m << "," << j;
        }
    }
    EXPECT_NEAR(AudioMelSpectrogram::hzToMel(1000.0f), 15.000001f, 1e-6);
    EXPECT_NEAR(AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(4000.0f)), 4000.0f, 0.05f);
}

TEST(AudioMelSpectrogramTest, HannWindowKinds) {
    AudioMelSpectrogram symmetric(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    AudioMelSpectrogram longer(16000, 128, 512, 160, 401, 0.97f, 1, 5.9604645e-08f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
    AudioMelSpectrogram periodic(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                 AudioMelSpectrogram::LogFloorMode::additive, true);
    const auto s = symmetric.getHannWindow();
    const auto p = periodic.getHannWindow();
    const auto l = longer.getHannWindow();
    ASSERT_EQ(s.size(), 400u);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_NEAR(s[399], 0.0f, 1e-6);
    EXPECT_NEAR(s[200], 0.99998f, 1e-4);
    for (int i = 0; i < 400; ++i)
        EXPECT_EQ(p[i], l[i]) << i; // periodic of L equals the first L of symmetric L + 1

    AudioMelSpectrogram empty(16000, 128, 512, 160, 0);
    EXPECT_TRUE(empty.getHannWindow().empty());
}

TEST(AudioMelSpectrogramTest, FrameCountsAndPadding) {
    const auto audio = noisyTone(16000);
    AudioMelSpectrogram mel;
    EXPECT_EQ(mel.computeFlat(audio, 0).numFrames, 101);
    const auto centre = mel.computeFlatTransposed(audio, 0, Padding::center, std::nullopt);
    EXPECT_EQ(centre.melLength, 101);
    EXPECT_EQ(centre.numFrames, 101);
    EXPECT_EQ(centre.mel.size(), 101u * 128);
    const auto prePadded = mel.computeFlatTransposed(audio, 0, Padding::prePadded, std::nullopt);
    EXPECT_EQ(prePadded.melLength, 97);

    AudioMelSpectrogram padded(16000, 128, 512, 160, 400, 0.97f, 4);
    const auto flat = padded.computeFlat(audio, 0);
    EXPECT_EQ(flat.melLength, 101);
    ASSERT_EQ(flat.numFrames, 104);
    const auto tr = padded.computeFlatTransposed(audio, 0);
    ASSERT_EQ(tr.numFrames, 104);
    ASSERT_EQ(tr.mel.size(), 104u * 128);
    for (int m = 0; m < 128; ++m) {
        EXPECT_NE(flat.mel[m * 104 + 100], 0.0f);
        for (int t = 101; t < 104; ++t) {
            EXPECT_EQ(flat.mel[m * 104 + t], 0.0f);
            EXPECT_EQ(tr.mel[t * 128 + m], 0.0f);
        }
    }
    // Same values as without padding, only laid out with a wider row.
    const auto unpadded = mel.computeFlat(audio, 0);
    EXPECT_EQ(flat.mel[5 * 104 + 17], unpadded.mel[5 * 101 + 17]);

    AudioMelSpectrogram belowTwo(16000, 128, 512, 160, 400, 0.97f, -3);
    EXPECT_EQ(belowTwo.padTo(), 1);
}

TEST(AudioMelSpectrogramTest, ExpectedFrameCountFillsTrailingFramesWithTheFloor) {
    AudioMelSpectrogram mel;
    const auto audio = noisyTone(16000);
    const auto r = mel.computeFlatTransposed(audio, 0, Padding::center, 120);
    EXPECT_EQ(r.melLength, 120);
    EXPECT_EQ(r.numFrames, 120);
    // Frame 101 still reaches the last 40 samples under the window's edge; from 102 on only padding is seen.
    for (int t = 102; t < 120; ++t)
        for (int m = 0; m < 128; ++m)
            ASSERT_NEAR(r.mel[t * 128 + m], kLogOfFloor, 1e-5) << t << "," << m;
    EXPECT_GT(r.mel[100 * 128 + 20], kLogOfFloor + 1);
    // With silence at the end, every frame from 101 on holds the floor alone.
    auto quietEnd = audio;
    std::fill(quietEnd.end() - 100, quietEnd.end(), 0.0f);
    const auto q = mel.computeFlatTransposed(quietEnd, 0, Padding::center, 120);
    for (int m = 0; m < 128; ++m)
        EXPECT_NEAR(q.mel[101 * 128 + m], kLogOfFloor, 1e-5) << m;

    AudioMelSpectrogram clamped(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                AudioMelSpectrogram::LogFloorMode::clamped);
    const auto c = clamped.computeFlatTransposed(audio, 0, Padding::center, 110);
    EXPECT_NEAR(c.mel[105 * 128], kLogOfFloor, 1e-5);
    EXPECT_EQ(mel.computeFlatTransposed(audio, 0, Padding::center, 0).melLength, 0);
}

TEST(AudioMelSpectrogramTest, EmptyAudio) {
    AudioMelSpectrogram mel;
    const std::vector<float> none;
    for (const auto &r : {mel.computeFlat(none, 0), mel.computeFlatTransposed(none, 0),
                          mel.computeFlatTransposed(none, 0, Padding::prePadded, 50)}) {
        EXPECT_EQ(r.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(r.melLength, 0);
        EXPECT_EQ(r.numFrames, 1);
    }
    EXPECT_TRUE(mel.compute(none).mel.empty());
    EXPECT_EQ(mel.compute(none).melLength, 0);
}

TEST(AudioMelSpectrogramTest, ComputeUsesWindowAtFrameStartWithoutPreemphasis) {
    AudioMelSpectrogram mel;
    const auto audio = noisyTone(300);
    const auto r = mel.compute(audio);
    ASSERT_EQ(r.melLength, 1);
    ASSERT_EQ(r.mel.size(), 1u);
    ASSERT_EQ(r.mel[0].size(), 128u);
    const auto window = mel.getHannWindow();
    std::vector<double> frame(512, 0.0);
    for (int i = 0; i < 300; ++i)
        frame[i] = audio[i] * window[i];
    const auto ref = referenceMel(frame, mel.getFilterbank());
    for (int m = 0; m < 128; ++m)
        EXPECT_NEAR(r.mel[0][m][0], ref[m], 2e-3) << m;

    const auto longer = noisyTone(16000);
    EXPECT_EQ(mel.compute(longer).melLength, 98); // (16000 - 400) / 160 + 1
}

TEST(AudioMelSpectrogramTest, PreemphasisCarriesAcrossPieces) {
    // A piece given the previous piece's last sample sees the same pre-emphasised signal.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f);
    const auto audio = noisyTone(3200);
    const std::vector<float> second(audio.begin() + 1600, audio.end());
    const auto carried = mel.computeFlat(second, audio[1599]);
    const auto fresh = mel.computeFlat(second, 0.0f);
    const auto window = mel.getHannWindow();
    const auto ref = referenceMel(centredFrame(second, audio[1599], 0, window), mel.getFilterbank());
    for (int m = 0; m < 128; ++m)
        EXPECT_NEAR(carried.mel[m * carried.numFrames], ref[m], 2e-3) << m;
    bool anyDifferent = false;
    for (int m = 0; m < 128; ++m)
        anyDifferent |= std::abs(carried.mel[m * carried.numFrames] - fresh.mel[m * fresh.numFrames]) > 1e-4f;
    EXPECT_TRUE(anyDifferent);

    // Without pre-emphasis the transposed form copies the audio unchanged.
    AudioMelSpectrogram plain(16000, 128, 512, 160, 400, 0.0f);
    const auto a = plain.computeFlatTransposed(second, 123.0f);
    const auto b = plain.computeFlatTransposed(second, 0.0f);
    EXPECT_EQ(a.mel, b.mel);
}

TEST(AudioMelSpectrogramTest, RepeatedCallsGiveIdenticalResults) {
    AudioMelSpectrogram mel;
    const auto audio = noisyTone(8000);
    EXPECT_EQ(mel.computeFlat(audio, 0).mel, mel.computeFlat(audio, 0).mel);
}

TEST(AudioMelSpectrogramTest, OutOfRangeSizesDoNotCrash) {
    const auto audio = noisyTone(1000);
    AudioMelSpectrogram zeroHop(16000, 40, 512, 0, 400);
    EXPECT_EQ(zeroHop.hopLength(), 1);
    EXPECT_GT(zeroHop.computeFlat(audio, 0).melLength, 0);
    AudioMelSpectrogram wideWindow(16000, 40, 256, 160, 400);
    EXPECT_EQ(wideWindow.winLength(), 256);
    EXPECT_GT(wideWindow.computeFlatTransposed(audio, 0).melLength, 0);
    AudioMelSpectrogram noFft(16000, 40, 0, 160, 400);
    const auto r = noFft.computeFlat(audio, 0);
    ASSERT_GT(r.melLength, 0);
    for (float v : r.mel)
        ASSERT_TRUE(v == 0.0f || std::abs(v - kLogOfFloor) < 1e-5f);
}

TEST(AudioMelSpectrogramTest, BandCountBelowOneIsRefusedAtConstruction) {
    for (int nMels : {0, -1, -128}) {
        try {
            AudioMelSpectrogram mel(16000, nMels);
            ADD_FAILURE() << "nMels " << nMels << " was accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("nMels must be at least 1, got " + std::to_string(nMels)),
                      std::string::npos)
                << e.what();
        }
    }
    AudioMelSpectrogram oneBand(16000, 1);
    EXPECT_EQ(oneBand.computeFlatTransposed(std::vector<float>{}, 0).mel.size(), 1u);
}
