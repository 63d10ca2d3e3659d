// The Cohere log-mel front end over 35 s of audio on one core, against the same run's bare FFT (the
// same transform plan over the same frames). Targets: at most 3 times the bare FFT, and at least 300
// times faster than real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <vector>

#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "platform/dsp/RealFFT.h"

namespace {

double cohereBenchSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CohereFrontEnd35s(benchmark::State &state) {
    namespace cohere = DuzezorEduzu::CohereAsrConfig;
    const DuzezorEduzu::CohereMelSpectrogram front(
        {cohere::sampleRate, 400, cohere::MelSpec::hopLength, cohere::MelSpec::nMels, cohere::MelSpec::fMin,
         cohere::MelSpec::fMax, cohere::MelSpec::preemphasis, 2.0f, 5.9604645e-8f, 1e-5f});
    std::vector<float> audio(static_cast<std::size_t>(cohere::maxSamples));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] =
            0.4f * std::sin(0.031f * static_cast<float>(i)) + 0.1f * std::sin(0.9f * static_cast<float>(i));

    // The bare transform: the same plan over the same frames (centred, windowed input is not rebuilt).
    const platform::dsp::RealFFT fft(static_cast<std::size_t>(front.nFFT()));
    const std::size_t frames = audio.size() / 160 + 1;
    std::vector<float> padded(audio.size() + static_cast<std::size_t>(front.nFFT()), 0.0f);
    std::copy(audio.begin(), audio.end(), padded.begin() + front.nFFT() / 2);
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(front.nFFT() / 2 + 1));

    double fastestFront = 1e30, fastestFFT = 1e30;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto out = front.compute(audio);
        const double took = cohereBenchSince(start);
        benchmark::DoNotOptimize(out.mel.data());
        start = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < frames; ++t) {
            fft.forward(padded.data() + t * 160, spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        }
        fastestFFT = std::min(fastestFFT, cohereBenchSince(start));
        fastestFront = std::min(fastestFront, took);
        state.SetIterationTime(took);
    }
    state.counters["frontOverBareFFT"] = fastestFront / fastestFFT;
    state.counters["timesFasterThanRealTime"] = static_cast<double>(cohere::maxAudioSeconds) / fastestFront;
    state.counters["targetFrontOverBareFFT"] = 3.0;
    state.counters["targetTimesFasterThanRealTime"] = 300.0;
}
BENCHMARK(BM_CohereFrontEnd35s)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
