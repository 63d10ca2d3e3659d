#include "platform/dsp/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using platform::dsp::RealFFT;

namespace {
std::vector<std::complex<double>> plainDft(const std::vector<float> &x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t)
            sum += static_cast<double>(x[t]) *
                   std::polar(1.0,
                              -2.0 * std::numbers::pi * static_cast<double>(k * t) / static_cast<double>(n));
        out[k] = sum;
    }
    return out;
}

std::vector<float> testSignal(std::size_t n, unsigned seed) {
    std::vector<float> x(n);
    unsigned state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        x[i] = static_cast<float>((state >> 8) & 0xFFFF) / 65535.0f - 0.5f;
    }
    return x;
}
} // namespace

TEST(RealFFTTest, MatchesPlainDftForSeveralLengths) {
    for (std::size_t n : {1u, 2u, 7u, 400u, 512u, 1000u}) {
        RealFFT fft(n);
        ASSERT_TRUE(fft.isValid()) << n;
        const auto x = testSignal(n, static_cast<unsigned>(n));
        std::vector<std::complex<float>> out(n / 2 + 1);
        ASSERT_TRUE(fft.forward(x.data(), out.data()));
        const auto ref = plainDft(x);
        for (std::size_t k = 0; k < ref.size(); ++k) {
            EXPECT_NEAR(out[k].real(), ref[k].real(), 1e-3) << "n=" << n << " k=" << k;
            EXPECT_NEAR(out[k].imag(), ref[k].imag(), 1e-3) << "n=" << n << " k=" << k;
        }
    }
}

TEST(RealFFTTest, UnalignedBuffersGiveTheSameResult) {
    const std::size_t n = 512;
    RealFFT fft(n);
    const auto x = testSignal(n, 3);
    std::vector<std::complex<float>> aligned(n / 2 + 1);
    std::vector<float> shiftedIn(n + 1);
    std::copy(x.begin(), x.end(), shiftedIn.begin() + 1);
    std::vector<float> shiftedOut(2 * (n / 2 + 1) + 1);
    ASSERT_TRUE(fft.forward(x.data(), aligned.data()));
    ASSERT_TRUE(
        fft.forward(shiftedIn.data() + 1, reinterpret_cast<std::complex<float> *>(shiftedOut.data() + 1)));
    for (std::size_t k = 0; k < n / 2 + 1; ++k) {
        EXPECT_NEAR(shiftedOut[1 + 2 * k], aligned[k].real(), 1e-4);
        EXPECT_NEAR(shiftedOut[2 + 2 * k], aligned[k].imag(), 1e-4);
    }
}

TEST(RealFFTTest, ZeroLengthIsInvalidAndLeavesOutputAlone) {
    RealFFT fft(0);
    EXPECT_FALSE(fft.isValid());
    float in = 1.0f;
    std::complex<float> out{42.0f, 0.0f};
    EXPECT_FALSE(fft.forward(&in, &out));
    EXPECT_EQ(out.real(), 42.0f);
}

TEST(RealFFTTest, ConcurrentUseOfOnePlanAndConcurrentPlanning) {
    const std::size_t n = 512;
    RealFFT shared(n);
    const auto x = testSignal(n, 9);
    std::vector<std::complex<float>> expected(n / 2 + 1);
    shared.forward(x.data(), expected.data());
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            RealFFT own(256 + t); // planning from several threads at once
            std::vector<std::complex<float>> out(n / 2 + 1);
            for (int i = 0; i < 200; ++i) {
                shared.forward(x.data(), out.data());
                if (out != expected)
                    ++mismatches[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}
