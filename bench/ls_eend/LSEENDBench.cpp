// One hour of generated four-speaker audio (tones taking turns, with pauses) streamed in 100 ms
// pieces through LSEENDDiarizer with the generated model. The diarizer's own time is its total minus
// the same run's bare predictions (as many model calls, on a loaded input of the same shapes),
// reported as a multiple of real time. The front end alone (mel, scaling, running mean, queues, input
// loading) is timed over the same pieces against one whole-audio AudioMelSpectrogram call with the same
// settings, and the heap allocations it makes per chunk are counted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

std::atomic<std::int64_t> lseendBenchAllocations{0};

} // namespace

// Counts every allocation of the program, so the front end's can be read off around its calls.
void *operator new(std::size_t size) {
    lseendBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// The replacement pair is malloc and free; the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using DuzezorEduzu::LSEENDDiarizer;
using DuzezorEduzu::LSEENDFeatureProvider;
using DuzezorEduzu::LSEENDModel;

constexpr std::size_t lseendBenchSeconds = 3600;
constexpr std::size_t lseendBenchPiece = 1600; // 100 ms

double lseendBenchSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::vector<float> &lseendBenchAudio() {
    static const std::vector<float> audio = [] {
        std::vector<float> samples(lseendBenchSeconds * 16000);
        float hz[4];
        for (int slot = 0; slot < 4; ++slot)
            hz[slot] = test_support::lseendTestToneHz(slot);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::size_t turn = i / 40000; // 2.5 s turns
            const bool pause = (i % 40000) > 32000;
            samples[i] = pause ? 0.0f
                               : 0.5f * std::sin(2.0f * 3.14159265f * hz[turn % 4] *
                                                 static_cast<float>(i % 16000) / 16000.0f);
        }
        return samples;
    }();
    return audio;
}

std::span<const float> lseendBenchPieceAt(const std::vector<float> &audio, std::size_t at) {
    return {audio.data() + at, std::min(lseendBenchPiece, audio.size() - at)};
}

void BM_LSEENDStreamingHour(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    test_support::TempFolder folder("lseend-bench");
    const auto model = std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder.path()));
    const auto &metadata = model->metadata();
    const auto &audio = lseendBenchAudio();
    double ownTimesRealTime = 0, frontEndOverMel = 0, allocationsPerChunk = 0, chunksRun = 0;
    for (auto _ : state) {
        LSEENDDiarizer diarizer(model);
        auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += lseendBenchPiece)
            diarizer.process(lseendBenchPieceAt(audio, at), std::nullopt, {});
        diarizer.finalizeSession({});
        const double total = lseendBenchSince(start);
        const std::int64_t chunks = diarizer.framesFedToModel() / metadata.chunkSize;

        DuzezorEduzu::LSEENDInput bare(metadata);
        bare.loadInputs(
            std::vector<float>(static_cast<std::size_t>(metadata.melFrames() * metadata.nMels), 0.5f),
            std::vector<float>(static_cast<std::size_t>(metadata.chunkSize), 1.0f));
        start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < chunks; ++i)
            benchmark::DoNotOptimize(model->predict(bare).size());
        const double predictions = lseendBenchSince(start);
        ownTimesRealTime = static_cast<double>(lseendBenchSeconds) / (total - predictions);
        chunksRun = static_cast<double>(chunks);

        // The front end alone over the same pieces, every chunk loaded into the input.
        LSEENDFeatureProvider provider(metadata);
        std::int64_t emitted = 0;
        const std::int64_t allocationsBefore = lseendBenchAllocations.load();
        start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += lseendBenchPiece) {
            provider.enqueueAudio(lseendBenchPieceAt(audio, at), std::nullopt, true);
            while (provider.emitNextChunk())
                ++emitted;
        }
        const double frontEnd = lseendBenchSince(start);
        const std::int64_t allocations = lseendBenchAllocations.load() - allocationsBefore;
        allocationsPerChunk =
            static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(1, emitted));

        DuzezorEduzu::AudioMelSpectrogram mel(metadata.sampleRate, metadata.nMels, metadata.nFFT(),
                                              metadata.hopLength, metadata.winLength, 0.0f, 1, 1e-10f,
                                              DuzezorEduzu::AudioMelSpectrogram::LogFloorMode::clamped, true);
        start = std::chrono::steady_clock::now();
        const auto whole = mel.computeFlatTransposed(
            audio, 0.0f, DuzezorEduzu::AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
        benchmark::DoNotOptimize(whole.melLength);
        const double wholeMel = lseendBenchSince(start);
        frontEndOverMel = frontEnd / wholeMel;
        state.SetIterationTime(total);
    }
    state.counters["chunks"] = chunksRun;
    state.counters["ownTimesRealTime"] = ownTimesRealTime;
    state.counters["frontEndOverWholeMel"] = frontEndOverMel;
    state.counters["frontEndAllocationsPerChunk"] = allocationsPerChunk;
}
BENCHMARK(BM_LSEENDStreamingHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
