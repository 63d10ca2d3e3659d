// Streaming front ends given a long stream in one append: each timed at four times a length against four
// runs at that length, in the same iteration. The "ratio" counter is the long run over the four short ones:
// about 1 when the cost grows linearly with the append, about 4 when the buffer is trimmed from its front at
// every window (each trim moves everything still waiting). Target: at most 1.5. Process CPU time, since the
// sliding window decodes on its own thread.
// - ChunkedStream: the chunk loop shared by the end-of-utterance and Nemotron recognisers, with a decoder
//   that only takes its chunk (1 s chunks): 8 minutes against four of 2.
// - SlidingWindow: the sliding-window recogniser with a recogniser double that answers at once (default
//   preset, 8 s chunks): 32 minutes against four of 8.
// Both sides are far larger than the caches, or the short runs' copies would stay in cache and the ratio
// would show the cache size rather than the growth.
// - SortformerStream: the streaming Sortformer diarizer given a whole recording in one addAudio, then one
//   process() (its features are cut into chunks of 0.48 s), with the generated test model: 32 minutes of
//   two speakers against four of 8.
// - UnifiedStream: the streaming unified recogniser given a whole recording in one append, then one
//   processBufferedAudio() (windows 0.56 s apart), with the small generated models: 32 minutes against
//   four of 8.
// - MultilingualStream: the multilingual Nemotron recogniser given 32 minutes of silence in one process()
//   call (1.12 s chunks), with small generated models, against four of 8.
// The chunk loop and the sliding window leave out the model work the real front ends do per window, so
// their figures are the front ends' own; the Sortformer row includes the small test model's.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/ChunkedStreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowTestKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <climits>
#include <functional>

namespace {

using namespace DuzezorEduzu;

constexpr double linearTarget = 1.5;
constexpr long long samplesPerMinute = 16000 * 60;

// Each side runs once untimed first, so both are timed with memory that is already the process's.
template <typename Run>
void timedAtFourTimesTheLength(benchmark::State &state, long long shortMinutes, Run &&run) {
    const long long longSamples = 4 * shortMinutes * samplesPerMinute;
    const long long shortSamples = shortMinutes * samplesPerMinute;
    double longTotal = 0, shortTotal = 0;
    for (auto _ : state) {
        run(longSamples);
        const double t0 = test_support::processCpuSeconds();
        run(longSamples);
        const double t1 = test_support::processCpuSeconds();
        run(shortSamples);
        const double t2 = test_support::processCpuSeconds();
        for (int i = 0; i < 4; ++i)
            run(shortSamples);
        const double t3 = test_support::processCpuSeconds();
        longTotal += t1 - t0;
        shortTotal += t3 - t2;
    }
    state.counters["ratio"] = longTotal / shortTotal;
    state.counters["target"] = linearTarget;
}

// The shared chunk loop with a decoder that takes its chunk and nothing more.
class ChunkTaker final : public ChunkedStreamingAsrManager {
public:
    static constexpr std::size_t chunkLength = 16000;

    ChunkTaker() : ChunkedStreamingAsrManager(std::nullopt) {}

    std::string displayName() const override { return "chunk taker"; }
    std::string finish() override {
        std::lock_guard operation(operationMutex_);
        decodeToEnd(chunkLength, chunkLength, std::bind_front(&ChunkTaker::take, this));
        return "";
    }
    std::size_t chunks = 0;

private:
    void loadModelsFrom(const std::filesystem::path &) override {}
    void loadModelsFromHub(const std::optional<std::filesystem::path> &, DownloadProgressHandler,
                           const ModelHub::CallOptions &, HubLoad &) override {}
    void resetStream() override {}
    void releaseModels() override {}
    void runChunkLoop() override {
        decodeWholeChunks(chunkLength, chunkLength, std::bind_front(&ChunkTaker::take, this));
    }
    void take(const std::vector<float> &, std::size_t consumed) {
        std::lock_guard lock(stateMutex_);
        ++chunks;
        dropConsumedLocked(consumed);
    }
};

void BM_ChunkedStream(benchmark::State &state) {
    timedAtFourTimesTheLength(state, 2, [](long long samples) {
        ChunkTaker taker;
        taker.process(slidingkit::rampBuffer(0, samples));
        taker.finish();
        benchmark::DoNotOptimize(taker.chunks);
    });
}
BENCHMARK(BM_ChunkedStream)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SlidingWindow(benchmark::State &state) {
    timedAtFourTimesTheLength(state, 8, [](long long samples) {
        SlidingWindowAsrManager manager{SlidingWindowAsrConfig::defaultPreset()};
        manager.loadModels(std::make_shared<slidingkit::ScriptedBatchRecognizer>());
        manager.startStreaming(AudioSource::microphone);
        manager.streamAudio(slidingkit::rampBuffer(0, samples));
        benchmark::DoNotOptimize(manager.finish());
    });
}
BENCHMARK(BM_SlidingWindow)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SortformerStream(benchmark::State &state) {
    test_support::TempFolder folder{"stream-growth-sortformer"};
    SortformerDiarizer diarizer;
    diarizer.initialize(test_support::sortformerTestModel(folder.path()),
                        platform::coreml::MLComputeUnits::cpuOnly);
    const std::vector<float> audio = testsupport::makeTwoSpeakerTurns(32 * 60);
    timedAtFourTimesTheLength(state, 8, [&](long long samples) {
        diarizer.reset();
        diarizer.addAudio(std::span<const float>(audio).first(static_cast<std::size_t>(samples)));
        benchmark::DoNotOptimize(diarizer.process({}));
    });
}
BENCHMARK(BM_SortformerStream)->Iterations(1)->Unit(benchmark::kSecond);

void BM_UnifiedStream(benchmark::State &state) {
    test_support::TempFolder folder{"stream-growth-unified"};
    const auto models =
        unifiedkit::writeFolder(folder.path(), {{"parakeet_unified_encoder_streaming_70_7_7_int8", 107520}});
    timedAtFourTimesTheLength(state, 8, [&](long long samples) {
        StreamingUnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 7, 7),
                                           UnifiedEncoderPrecision::int8);
        manager.loadModels(models);
        manager.appendAudio(slidingkit::rampBuffer(0, samples));
        manager.processBufferedAudio();
        benchmark::DoNotOptimize(manager.finish());
    });
}
BENCHMARK(BM_UnifiedStream)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MultilingualStream(benchmark::State &state) {
    test_support::TempFolder folder{"stream-growth-multilingual"};
    const auto models = pipelinefixture::writeFolder(folder.path(), {{{{0}}}, {}, {"decoder_joint"}});
    const std::vector<float> audio(static_cast<std::size_t>(32 * samplesPerMinute), 0.0f);
    timedAtFourTimesTheLength(state, 8, [&](long long samples) {
        StreamingNemotronMultilingualAsrManager manager;
        manager.loadModels(models);
        manager.process(std::span<const float>(audio).first(static_cast<std::size_t>(samples)));
        benchmark::DoNotOptimize(manager.finish());
    });
}
BENCHMARK(BM_MultilingualStream)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    // Freed blocks stay in the process: the long side would otherwise pay for its pages on every run
    // (its buffers are past the largest mmap threshold glibc allows, so mapping is switched off, and the
    // recognition thread would take an arena of its own).
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_ARENA_MAX, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
