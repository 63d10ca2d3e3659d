// The V3 native source over 400 F0 values (4.8 s of audio) against a plain double-precision
// implementation with a naive product in the same run (target: at most 1.0 times it), and the V3
// pipeline over 64 tokens and 200 frames on generated stages of width 512 against the bare
// predictions of the same stages with the same inputs (target: at most 1.10 times them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
namespace v3 = testsupport::kokorov3;
using BenchClock = std::chrono::steady_clock;

double benchSecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

std::vector<float> benchPitch(std::size_t frames) {
    std::vector<float> f0(frames);
    for (std::size_t j = 0; j < frames; ++j)
        f0[j] = j % 23 < 3 ? 0.0f : 110.0f + 40.0f * std::sin(0.05f * static_cast<float>(j));
    return f0;
}

void BM_NativeSource(benchmark::State &state) {
    test_support::TempFolder folder("kokoro-v3-bench");
    const v3::NativeSourceValues values = v3::nativeSourceValues();
    const DuzezorEduzu::KokoroAneV3NativeSource source(v3::writeNativeSource(folder.path(), values));
    const std::vector<float> f0 = benchPitch(400);
    double waveformSeconds = 0, spectrumSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const std::vector<float> wave = source.waveform(f0);
        const double waveform = benchSecondsSince(start);
        start = BenchClock::now();
        const std::vector<float> spectrum = source.spectrum(wave);
        benchmark::DoNotOptimize(spectrum.data());
        const double spectral = benchSecondsSince(start);
        start = BenchClock::now();
        const std::vector<double> reference =
            v3::referenceSpectrum(values, v3::referenceWaveform(values, f0, false));
        benchmark::DoNotOptimize(reference.data());
        referenceSeconds += benchSecondsSince(start);
        waveformSeconds += waveform;
        spectrumSeconds += spectral;
        state.SetIterationTime(waveform + spectral);
    }
    const double ours = waveformSeconds + spectrumSeconds;
    state.counters["timesReference"] = ours / referenceSeconds;
    state.counters["waveformShare"] = waveformSeconds / ours;
    state.counters["spectrumShare"] = spectrumSeconds / ours;
    state.counters["referenceMs"] = referenceSeconds * 1000.0 / static_cast<double>(state.iterations());
}

void BM_Pipeline(benchmark::State &state) {
    test_support::TempFolder folder("kokoro-v3-bench");
    v3::StageOptions options;
    options.width = 512;
    options.hiddenLayers = static_cast<int>(state.range(0));
    options.durations[5] = 3;
    options.durations[6] = 4;
    const v3::Folders folders = v3::writeStageFolders(folder.path(), options);
    DuzezorEduzu::KokoroAneV3Pipeline pipeline(folders.base, folders.fast, folders.decoder);
    std::vector<int32_t> ids(56, 5);
    ids.resize(64, 6); // 56 x 3 + 8 x 4 = 200 frames
    const std::vector<float> style(256, 0.05f);

    // The same stages loaded on their own, fed the inputs the pipeline gave them.
    std::vector<std::pair<std::shared_ptr<platform::coreml::MLModel>,
                          std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>>>
        bare;
    {
        test_support::PredictionRecorder inputs{test_support::PredictionRecorder::ForReplay{}};
        const auto result = pipeline.synthesize(ids, style, 1.0f, {});
        if (result.acousticFrames != 200 || !result.usedFastVocoder)
            state.SkipWithError("the generated stages did not give 200 frames on the decoder path");
        inputs.stop();
        for (const auto &call : inputs.calls())
            bare.emplace_back(platform::coreml::MLModel::load(call.url),
                              std::make_shared<platform::coreml::MLDictionaryFeatureProvider>(call.features));
    }
    double pipelineSeconds = 0, bareSeconds = 0, sourceSeconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        const auto result = pipeline.synthesize(ids, style, 1.0f, {});
        benchmark::DoNotOptimize(result.samples.data());
        const double elapsed = benchSecondsSince(start);
        pipelineSeconds += elapsed;
        sourceSeconds += result.timings.at("NativeSource") / 1000.0;
        start = BenchClock::now();
        for (const auto &[model, input] : bare) {
            auto outputs = model->prediction(*input);
            benchmark::DoNotOptimize(outputs.get());
        }
        bareSeconds += benchSecondsSince(start);
        state.SetIterationTime(elapsed);
    }
    state.counters["timesBarePredictions"] = pipelineSeconds / bareSeconds;
    // The native source has no counterpart among the predictions; the rest is the chain's own cost.
    state.counters["nativeSourceShare"] = sourceSeconds / pipelineSeconds;
    state.counters["timesBareWithoutSource"] = (pipelineSeconds - sourceSeconds) / bareSeconds;
    state.counters["bareMs"] = bareSeconds * 1000.0 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_NativeSource)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Pipeline)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
