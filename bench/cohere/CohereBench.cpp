// The Cohere log-mel front end over 35 s of audio on one core, against the same run's bare FFT (the
// same transform plan over the same frames). Targets: at most 3 times the bare FFT, and at least 300
// times faster than real time.
// The decoding loop over a generated decoder at the real cache shapes (16 Float16 caches of
// [1, 8, 108, 128], 16384 logits), 108 steps, against the same run's bare predictions with the same
// inputs. Target: the loop's own work (masks, arrays, logits copy, penalties) at most 10% of them, as the
// median over many iterations of the loop against the bare predictions timed beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/dsp/RealFFT.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/TempFolder.h"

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
    std::printf("front end over the bare FFT (best of each) = %.3f, target <= 3: %s\n",
                fastestFront / fastestFFT, fastestFront / fastestFFT <= 3.0 ? "met" : "NOT MET");
    state.counters["frontOverBareFFT"] = fastestFront / fastestFFT;
    state.counters["timesFasterThanRealTime"] = static_cast<double>(cohere::maxAudioSeconds) / fastestFront;
    state.counters["targetFrontOverBareFFT"] = 3.0;
    state.counters["targetTimesFasterThanRealTime"] = 300.0;
}
BENCHMARK(BM_CohereFrontEnd35s)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// 108 predictions with inputs made once: only the position, the token and the caches change.
double cohereBareDecoderSeconds(const platform::coreml::MLModel &decoder) {
    using platform::coreml::MLFeatureValue;
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    platform::coreml::MLDictionaryFeatureProvider input;
    auto id = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    auto position = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    input.set("input_id", MLFeatureValue::withMultiArray(id));
    input.set("position_id", MLFeatureValue::withMultiArray(position));
    input.set("encoder_hidden_states", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(
                                           std::vector<int64_t>{1, 438, 4}, MLMultiArrayDataType::Float32)));
    input.set("cross_attention_mask",
              MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(
                  std::vector<int64_t>{1, 1, 1, 438}, MLMultiArrayDataType::Float16)));
    input.set("attention_mask", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(
                                    std::vector<int64_t>{1, 1, 1, 108}, MLMultiArrayDataType::Float16)));
    for (int i = 0; i < 8; ++i)
        for (const char *kind : {"k_cache_", "v_cache_"})
            input.set(kind + std::to_string(i),
                      MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(
                          std::vector<int64_t>{1, 8, 108, 128}, MLMultiArrayDataType::Float16)));
    const auto start = std::chrono::steady_clock::now();
    for (int32_t step = 0; step < 108; ++step) {
        id->dataPointer<int32_t>()[0] = 100 + step;
        position->dataPointer<int32_t>()[0] = step;
        const auto output = decoder.prediction(input);
        benchmark::DoNotOptimize(output->featureValue("logits"));
        for (int i = 0; i < 8; ++i)
            for (const char *kind : {"k_cache_", "v_cache_"})
                input.set(kind + std::to_string(i), *output->featureValue(kind + std::to_string(i) + "_out"));
    }
    return cohereBenchSince(start);
}

void BM_CohereDecoderLoop108Steps(benchmark::State &state) {
    namespace cohere = DuzezorEduzu::CohereAsrConfig;
    using DuzezorEduzu::CoherePipeline;
    static test_support::TempFolder folder("coherebench");
    test_support::CohereTestDecoderShape shape;
    shape.vocabSize = cohere::vocabSize;
    for (int64_t k = 0; k < cohere::maxSeqLen; ++k)
        shape.steps.push_back(100 + k); // never the end token, never a repeat
    test_support::cohereTestEncoder(folder.path());
    test_support::cohereTestDecoder(folder.path(), shape);
    test_support::cohereTestVocabulary(folder.path(), R"({"100": "x"})");
    const auto models = CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(),
                                                   CoherePipeline::DecoderVariant::v2,
                                                   platform::coreml::MLComputeUnits::cpuOnly);
    const CoherePipeline pipeline(std::make_shared<const DuzezorEduzu::CohereMelSpectrogram>(
        DuzezorEduzu::CohereMelSpectrogram::Config{cohere::sampleRate, 400, cohere::MelSpec::hopLength,
                                                   cohere::MelSpec::nMels, cohere::MelSpec::fMin,
                                                   cohere::MelSpec::fMax, cohere::MelSpec::preemphasis, 2.0f,
                                                   5.9604645e-8f, 1e-5f}));
    const std::vector<float> audio(16000, 0.01f);

    // Each iteration times the loop and the bare predictions back to back, in turns of order, and gives
    // one ratio; the verdict is the median ratio, since a single pair swings with the machine.
    std::vector<double> ratios;
    for (auto _ : state) {
        double loop = 0, bare = 0;
        const bool bareFirst = ratios.size() % 2 == 1;
        if (bareFirst)
            bare = cohereBareDecoderSeconds(*models.decoder);
        const auto result = pipeline.transcribe(audio, models, cohere::Language::english, 200, 1.1f, 3);
        if (result.tokenIds.size() != 99)
            state.SkipWithError("the loop did not run 108 steps");
        loop = result.decoderSeconds;
        if (!bareFirst)
            bare = cohereBareDecoderSeconds(*models.decoder);
        ratios.push_back(loop / bare - 1.0);
        state.SetIterationTime(loop);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["loopWorkOverBarePredictions"] = median;
    state.counters["loopWorkQuartileLow"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 4];
    state.counters["loopWorkQuartileHigh"] = ratios.empty() ? 0.0 : ratios[ratios.size() * 3 / 4];
    state.counters["targetLoopWorkOverBarePredictions"] = 0.10;
    std::printf("decoder loop's own work over bare predictions (median of %zu) = %.3f, target <= 0.10: %s\n",
                ratios.size(), median, median <= 0.10 ? "met" : "NOT MET");
}
BENCHMARK(BM_CohereDecoderLoop108Steps)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
