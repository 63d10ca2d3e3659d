// The online diarizer on 10 minutes of generated two-speaker audio, with the level-coded models at
// the real shapes, on one thread. The reference is the same segmentation and embedding predictions
// on inputs prepared beforehand, run in the same process. Figures: the manager's own time (total
// minus reference) as a multiple of real time, and total over reference. Target: own work at least
// 1,000 times faster than real time.
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

using OnlineBenchClock = std::chrono::steady_clock;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr double onlineBenchSeconds = 600;
constexpr int onlineBenchSampleRate = 16000;

double onlineBenchSecondsSince(OnlineBenchClock::time_point start) {
    return std::chrono::duration<double>(OnlineBenchClock::now() - start).count();
}

// Every 10 s window holds one turn of each speaker, in alternating order and lengths.
std::vector<float> onlineBenchAudio() {
    std::vector<testsupport::OnlineLevelStretch> stretches;
    for (int window = 0; window < static_cast<int>(onlineBenchSeconds / 10); ++window) {
        const double first = window % 2 == 0 ? 0.1 : 0.2;
        const double second = 0.3 - first;
        const double a = 2.5 + 0.5 * (window % 3);
        stretches.insert(stretches.end(), {{0, 1}, {first, a}, {0, 1}, {second, 6.0 - a}, {0, 2}});
    }
    return testsupport::makeOnlineLevelAudio(stretches, onlineBenchSampleRate);
}

std::shared_ptr<MLMultiArray> onlineBenchArray(std::vector<int64_t> shape, const float *values,
                                               int64_t count) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
    std::copy_n(values, std::min(count, array->count()), array->dataPointer<float>());
    return array;
}

void BM_OnlineDiarizer(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    test_support::TempFolder folder("online-diarizer-bench");
    const auto models =
        DuzezorEduzu::DiarizerModels::load(testsupport::writeOnlineLevelSegmentationModel(folder.path()),
                                           testsupport::writeOnlineLevelEmbeddingModel(folder.path()));
    const auto audio = onlineBenchAudio();
    const int64_t window = testsupport::onlineLevelWindowSamples;

    // One run first, to learn how many embedding predictions each chunk makes.
    DuzezorEduzu::DiarizerManager probe;
    probe.initialize(models);
    const auto probeResult = probe.performCompleteDiarization(audio, onlineBenchSampleRate);
    std::map<int64_t, int> embeddingsPerChunk;
    for (const auto &segment : probeResult.segments)
        ++embeddingsPerChunk[static_cast<int64_t>(segment.startTimeSeconds() / 10.0f)];

    // Prepared inputs: each chunk's audio, and its waveform with one mask per speaker.
    std::vector<std::unique_ptr<MLDictionaryFeatureProvider>> segmentationInputs, embeddingInputs;
    const std::vector<float> mask(static_cast<std::size_t>(3 * testsupport::onlineLevelFrames), 1.0f);
    for (int64_t start = 0; start < static_cast<int64_t>(audio.size()); start += window) {
        const int64_t count = std::min<int64_t>(window, static_cast<int64_t>(audio.size()) - start);
        segmentationInputs.push_back(std::make_unique<MLDictionaryFeatureProvider>(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"audio", onlineBenchArray({1, 1, window}, audio.data() + start, count)}}));
        for (int k = 0; k < embeddingsPerChunk[start / window]; ++k)
            embeddingInputs.push_back(std::make_unique<MLDictionaryFeatureProvider>(
                std::map<std::string, std::shared_ptr<MLMultiArray>>{
                    {"waveform", onlineBenchArray({3, window}, audio.data() + start, count)},
                    {"mask", onlineBenchArray({3, testsupport::onlineLevelFrames}, mask.data(),
                                              static_cast<int64_t>(mask.size()))}}));
    }

    double bestTotal = std::numeric_limits<double>::infinity();
    double bestReference = std::numeric_limits<double>::infinity();
    std::size_t segments = 0;
    for (auto _ : state) {
        DuzezorEduzu::DiarizerManager manager;
        manager.initialize(models);
        const auto t0 = OnlineBenchClock::now();
        const auto result = manager.performCompleteDiarization(audio, onlineBenchSampleRate);
        bestTotal = std::min(bestTotal, onlineBenchSecondsSince(t0));
        segments = result.segments.size();
        benchmark::DoNotOptimize(result);

        const auto t1 = OnlineBenchClock::now();
        for (const auto &input : segmentationInputs)
            benchmark::DoNotOptimize(models.segmentationModel->prediction(*input));
        for (const auto &input : embeddingInputs)
            benchmark::DoNotOptimize(models.embeddingModel->prediction(*input));
        bestReference = std::min(bestReference, onlineBenchSecondsSince(t1));
    }
    const double own = std::max(bestTotal - bestReference, 1e-9);
    state.counters["own_x_realtime"] = onlineBenchSeconds / own;
    state.counters["total_over_reference"] = bestTotal / bestReference;
    state.counters["total_ms"] = bestTotal * 1e3;
    state.counters["reference_ms"] = bestReference * 1e3;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["embedding_runs"] = static_cast<double>(embeddingInputs.size());
}
BENCHMARK(BM_OnlineDiarizer)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
