// Mel spectrogram of 60 s of 16 kHz audio on one thread. Reports the real-time factor and the cost
// relative to the bare FFTW transforms of the same frames, measured in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/RealFFT.h"

namespace {
constexpr int kSampleRate = 16000;
constexpr double kSeconds = 60.0;

std::vector<float> speechLikeAudio() {
    std::vector<float> audio(static_cast<std::size_t>(kSampleRate * kSeconds));
    unsigned state = 7;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kSampleRate;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) *
                                          (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * t)) +
                                      0.05 * noise);
    }
    return audio;
}

// FFT-only reference: the same frame count, each frame copied into the aligned buffer and transformed.
double fftOnlySeconds(const platform::dsp::RealFFT &fft, const std::vector<float> &padded, long frames,
                      platform::dsp::AlignedVector<float> &frame,
                      platform::dsp::AlignedVector<std::complex<float>> &spectrum) {
    const auto start = std::chrono::steady_clock::now();
    for (long t = 0; t < frames; ++t) {
        std::memcpy(frame.data() + 56, padded.data() + t * 160 + 56, 400 * sizeof(float));
        fft.forward(frame.data(), spectrum.data());
        benchmark::DoNotOptimize(spectrum.data());
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MelFlat60s(benchmark::State &state) {
    const auto audio = speechLikeAudio();
    DuzezorEduzu::AudioMelSpectrogram mel;
    platform::dsp::RealFFT fft(512);
    std::vector<float> padded(audio.size() + 512, 0.0f);
    std::copy(audio.begin(), audio.end(), padded.begin() + 256);
    const long frames = static_cast<long>((padded.size() - 400) / 160 + 1);
    platform::dsp::AlignedVector<float> frame(512, 0.0f);
    platform::dsp::AlignedVector<std::complex<float>> spectrum(257);

    double melSeconds = 0;
    double fftSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = mel.computeFlat(audio, 0.0f);
        benchmark::DoNotOptimize(result.mel.data());
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        melSeconds += elapsed;
        fftSeconds += fftOnlySeconds(fft, padded, frames, frame, spectrum);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["realTimeFactor"] = kSeconds * static_cast<double>(state.iterations()) / melSeconds;
    state.counters["timesFftOnly"] = melSeconds / fftSeconds;
}
BENCHMARK(BM_MelFlat60s)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MelFlatTransposed60s(benchmark::State &state) {
    const auto audio = speechLikeAudio();
    DuzezorEduzu::AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio, 0.0f);
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.counters["realTimeFactor"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MelFlatTransposed60s)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
