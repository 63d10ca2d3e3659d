// One hour of Sortformer streaming at the default geometry: 7,500 cache updates of 6 core frames
// (windows of 14 frames, one left and seven right context) with random embeddings and probabilities,
// each fed to a diarizer timeline; reported as a multiple of real time. Also the speaker-cache
// compression of a full cache (spkcacheLen + spkcacheUpdatePeriod frames) against a full sort of the
// same frames x 4 candidate scores, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace {

using DuzezorEduzu::SortformerConfig;

constexpr int sortformerBenchUpdates = 7500;
constexpr int sortformerBenchWindow = 14;
constexpr std::size_t sortformerBenchPool = 1 << 20;

double sortformerBenchSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Random values drawn once; each update reads a window of them at a moving offset.
std::vector<float> sortformerBenchPoolOf(unsigned seed, bool probabilities) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> pool(sortformerBenchPool);
    for (auto &v : pool)
        v = probabilities ? (uniform(random) < 0.5f ? 0.05f * uniform(random) : uniform(random))
                          : normal(random);
    return pool;
}

void BM_SortformerStreamHour(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const DuzezorEduzu::SortformerStateUpdater updater(config);
    const auto embeddings = sortformerBenchPoolOf(11, false);
    const auto probabilities = sortformerBenchPoolOf(12, true);
    const std::size_t windowValues = sortformerBenchWindow * SortformerConfig::preEncoderDims;
    double seconds = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        DuzezorEduzu::SortformerStreamingState streaming(config);
        DuzezorEduzu::DiarizerTimeline timeline(DuzezorEduzu::DiarizerTimelineConfig::sortformerDefault());
        std::size_t offset = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < sortformerBenchUpdates; ++i) {
            const int left = i == 0 ? 0 : 1;
            const int windowFrames = sortformerBenchWindow - 1 + left;
            const std::size_t predsValues =
                static_cast<std::size_t>((streaming.spkcacheLength + streaming.fifoLength + windowFrames) *
                                         SortformerConfig::numSpeakers);
            offset = (offset + 4099) % (sortformerBenchPool - windowValues - 1024);
            const std::span<const float> chunk(embeddings.data() + offset,
                                               static_cast<std::size_t>(windowFrames) *
                                                   SortformerConfig::preEncoderDims);
            const std::span<const float> preds(probabilities.data() + offset, predsValues);
            const auto result = updater.streamingUpdate(streaming, chunk, preds, left, 7);
            timeline.addPredictions(result.confirmed, result.tentative);
        }
        const double elapsed = sortformerBenchSecondsSince(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        frames = timeline.numFinalizedFrames();
    }
    const double audioSeconds = static_cast<double>(frames) * SortformerConfig::frameDurationSeconds();
    state.counters["audioSeconds"] = audioSeconds;
    state.counters["timesRealTime"] = audioSeconds / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SortformerStreamHour)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SortformerCacheCompression(benchmark::State &state) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const DuzezorEduzu::SpeakerCacheCompression compression(
        DuzezorEduzu::SpeakerCacheCompression::sortformerSettings(config));
    const int frames = config.spkcacheLen + config.spkcacheUpdatePeriod;
    const auto embeddings = sortformerBenchPoolOf(21, false);
    const auto probabilities = sortformerBenchPoolOf(22, true);
    const std::vector<float> silence(SortformerConfig::preEncoderDims, 0.0f);
    const std::size_t scoreCount = static_cast<std::size_t>(frames * SortformerConfig::numSpeakers);
    double compressing = 0, sorting = 0;
    std::size_t offset = 0;
    DuzezorEduzu::SpeakerCacheCompression::Cache cache; // reused, as the updater reuses its buffers
    for (auto _ : state) {
        offset = (offset + 8191) %
                 (sortformerBenchPool - static_cast<std::size_t>(frames) * SortformerConfig::preEncoderDims);
        const std::span<const float> cacheEmbeddings(
            embeddings.data() + offset, static_cast<std::size_t>(frames) * SortformerConfig::preEncoderDims);
        const std::span<const float> cachePreds(probabilities.data() + offset, scoreCount);

        auto start = std::chrono::steady_clock::now();
        compression.compress(cacheEmbeddings, cachePreds, frames, silence, cache);
        benchmark::DoNotOptimize(cache.embeddings.data());
        const double compressSeconds = sortformerBenchSecondsSince(start);

        std::vector<float> scores = compression.logPredScores(cachePreds, frames);
        start = std::chrono::steady_clock::now();
        std::sort(scores.begin(), scores.end(), std::greater<float>());
        benchmark::DoNotOptimize(scores.data());
        sorting += sortformerBenchSecondsSince(start);

        state.SetIterationTime(compressSeconds);
        compressing += compressSeconds;
    }
    state.counters["frames"] = frames;
    state.counters["timesFullSort"] = compressing / sorting;
}
BENCHMARK(BM_SortformerCacheCompression)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
