// One hour of generated two-speaker audio (two tones taking turns, with pauses) through the generated
// Sortformer models at the default shapes: streamed in 100 ms pieces through SortformerDiarizer, and
// given whole to processComplete and to the offline diarizer. Each path's own time is its total
// minus the same run's bare model predictions (the same number of runs on inputs of the same
// shapes), reported as a multiple of real time; the streamed mel front end is reported against the
// whole-recording one over the same audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

namespace {

using DuzezorEduzu::SortformerConfig;
using platform::coreml::MLComputeUnits;

constexpr std::size_t sortformerBenchSeconds = 3600;
constexpr std::size_t sortformerBenchPiece = 1600; // 100 ms

double sortformerBenchSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::vector<float> &sortformerBenchAudio() {
    static const std::vector<float> audio = testsupport::makeTwoSpeakerTurns(sortformerBenchSeconds);
    return audio;
}

// Bare predictions: `runs` model calls on full-size inputs of the streaming shapes.
double sortformerBenchBareStreaming(DuzezorEduzu::SortformerModels &models, std::int64_t runs) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const std::vector<float> chunk(112 * 128, 0.5f), spkcache(188 * 512, 0.1f), fifo(40 * 512, 0.2f);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < runs; ++i)
        benchmark::DoNotOptimize(
            models.runMainModel(chunk, 112, spkcache, 188, fifo, 40, config).chunkLength);
    return sortformerBenchSince(start);
}

void BM_SortformerStreamingHour(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    test_support::TempFolder folder("sortformer-bench");
    const auto modelPath = test_support::sortformerTestModel(folder.path());
    const auto &audio = sortformerBenchAudio();
    auto bare = DuzezorEduzu::SortformerModels::load(SortformerConfig::defaultConfig(), modelPath,
                                                     MLComputeUnits::cpuOnly);
    double streamingOwn = 0, completeOwn = 0, melStreamed = 0, melWhole = 0;
    for (auto _ : state) {
        DuzezorEduzu::SortformerDiarizer streamed;
        streamed.initialize(modelPath, MLComputeUnits::cpuOnly);
        auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += sortformerBenchPiece)
            streamed.process(
                std::span<const float>(audio.data() + at, std::min(sortformerBenchPiece, audio.size() - at)),
                std::nullopt, {});
        streamed.finalizeSession({});
        const double streamingTotal = sortformerBenchSince(start);
        const std::int64_t streamedChunks = (streamed.numFramesProcessed() + 5) / 6;
        streamingOwn = streamingTotal - sortformerBenchBareStreaming(bare, streamedChunks);

        DuzezorEduzu::SortformerDiarizer whole;
        whole.initialize(modelPath, MLComputeUnits::cpuOnly);
        std::int64_t completeChunks = 0;
        start = std::chrono::steady_clock::now();
        whole.processComplete(
            audio, std::nullopt, false, true,
            [&](std::int64_t, std::int64_t, std::int64_t chunks) { completeChunks = chunks; }, {});
        const double completeTotal = sortformerBenchSince(start);
        completeOwn = completeTotal - sortformerBenchBareStreaming(bare, completeChunks);

        // The mel front ends alone: the streamed one through addAudio (no chunk runs; a reset every
        // minute stands in for the chunks that would consume the frames), the whole one through the
        // feature loader.
        DuzezorEduzu::SortformerDiarizer melOnly;
        start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += sortformerBenchPiece) {
            if (at % (60 * 16000) == 0)
                melOnly.reset();
            melOnly.addAudio(
                std::span<const float>(audio.data() + at, std::min(sortformerBenchPiece, audio.size() - at)));
        }
        melStreamed = sortformerBenchSince(start);
        start = std::chrono::steady_clock::now();
        const DuzezorEduzu::SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
        benchmark::DoNotOptimize(loader.numChunks());
        melWhole = sortformerBenchSince(start);
        state.SetIterationTime(streamingTotal);
    }
    state.counters["streamingOwnTimesRealTime"] = static_cast<double>(sortformerBenchSeconds) / streamingOwn;
    state.counters["completeOwnTimesRealTime"] = static_cast<double>(sortformerBenchSeconds) / completeOwn;
    state.counters["streamedOverWholeMel"] = melStreamed / melWhole;
}
BENCHMARK(BM_SortformerStreamingHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OfflineSortformerHour(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    test_support::TempFolder folder("offline-sortformer-bench");
    const auto modelPath = test_support::sortformerOfflineTestModel(folder.path());
    const auto &audio = sortformerBenchAudio();
    const DuzezorEduzu::OfflineSortformerConfig config;
    auto bare = DuzezorEduzu::OfflineSortformerModels::load(config, modelPath, MLComputeUnits::cpuOnly);
    double ownOverBare = 0;
    for (auto _ : state) {
        DuzezorEduzu::OfflineSortformerDiarizer diarizer(config);
        diarizer.initialize(modelPath, MLComputeUnits::cpuOnly);
        auto start = std::chrono::steady_clock::now();
        const auto timeline = diarizer.processComplete(audio);
        const double total = sortformerBenchSince(start);
        const std::int64_t frames = timeline->numFinalizedFrames();
        const std::int64_t hop = config.windowOutputFrames - config.overlapOutputFrames;
        const std::int64_t windows =
            std::max<std::int64_t>(1, (frames - config.overlapOutputFrames + hop - 1) / hop);
        const std::vector<float> mel(static_cast<std::size_t>(config.windowMelFrames()) * 128, 0.5f);
        start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < windows; ++i)
            benchmark::DoNotOptimize(bare.runOffline(mel, config.windowMelFrames()).size());
        const double predictions = sortformerBenchSince(start);
        ownOverBare = (total - predictions) / predictions;
        state.SetIterationTime(total);
        state.counters["windows"] = static_cast<double>(windows);
    }
    state.counters["ownOverBarePredictions"] = ownOverBare;
}
BENCHMARK(BM_OfflineSortformerHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
