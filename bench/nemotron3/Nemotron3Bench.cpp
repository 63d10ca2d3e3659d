// One hour of generated two-speaker audio through the generated Nemotron-3 models, with `fast`
// (monolithic) and `fast32-split`: given whole to processComplete and streamed in 100 ms pieces.
// The diarizer's own time is each run's total minus the same run's bare predictions (as many model
// calls on inputs of the same shapes), reported as a multiple of real time. The streamed front end
// (mel frames and windows) is reported against the whole-recording mel and loader over the same
// audio. The split run's projection per chunk, timed inside the run, is reported against the bare
// oneDNN product of the same matrices, each followed by a prediction as in the run (target at most
// 1.2); the rest of its input preparation
// (packing the speaker cache, FIFO and chunk rows, clearing the tail, the masks) is reported per chunk
// on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/dsp/Gemm.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

namespace {

using DuzezorEduzu::Nemotron3Config;
using DuzezorEduzu::Nemotron3Diarizer;
using DuzezorEduzu::Nemotron3Models;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::size_t nemotron3BenchSeconds = 3600;
constexpr std::size_t nemotron3BenchPiece = 1600; // 100 ms

double nemotron3BenchSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::vector<float> &nemotron3BenchAudio() {
    static const std::vector<float> audio = testsupport::makeTwoSpeakerTurns(nemotron3BenchSeconds);
    return audio;
}

Nemotron3Models nemotron3BenchModels(const std::filesystem::path &dir, const Nemotron3Config &config) {
    if (config.splitGraph)
        test_support::nemotron3SplitTestModel(dir, "Nemotron3Diarizer_s32_split");
    else
        test_support::nemotron3MonolithicTestModel(dir, {}, "Nemotron3Diarizer_fast");
    test_support::writeNemotron3Assets(dir);
    return Nemotron3Models::load(config, dir, platform::coreml::MLComputeUnits::cpuOnly);
}

// `runs` bare model calls on full-size inputs of the configuration's shapes, with output backings.
// Inputs of the bare predictions, of the shapes the run's predictions have.
std::map<std::string, std::shared_ptr<MLMultiArray>> nemotron3BenchBareInputs(const Nemotron3Config &config) {
    const auto array = [](std::vector<int64_t> shape, float value) {
        auto a = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
        std::fill_n(a->dataPointer<float>(), a->count(), value);
        return a;
    };
    std::map<std::string, std::shared_ptr<MLMultiArray>> inputs;
    if (config.splitGraph) {
        inputs = {{"packed", array({1, config.packedFrames(), 512}, 0.1f)},
                  {"attn_bias", array({1, 1, 1, config.packedFrames()}, 0.0f)},
                  {"output_mask", array({1, config.packedFrames(), 1}, 1.0f)}};
    } else {
        const auto length = [](int32_t value) {
            auto a = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
            a->dataPointer<int32_t>()[0] = value;
            return a;
        };
        inputs = {{"chunk", array({1, config.chunkMelFrames(), 128}, 0.5f)},
                  {"chunk_lengths", length(static_cast<int32_t>(config.chunkMelFrames()))},
                  {"spkcache", array({1, config.spkcacheLen, 512}, 0.1f)},
                  {"spkcache_lengths", length(static_cast<int32_t>(config.spkcacheLen))},
                  {"fifo", array({1, config.fifoLen, 512}, 0.2f)},
                  {"fifo_lengths", length(static_cast<int32_t>(config.fifoLen))}};
    }
    return inputs;
}

double nemotron3BenchBarePredictions(const Nemotron3Models &models, const Nemotron3Config &config,
                                     std::int64_t runs) {
    const platform::coreml::MLDictionaryFeatureProvider provider(nemotron3BenchBareInputs(config));
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < runs; ++i)
        benchmark::DoNotOptimize(models.model()->prediction(provider, models.predictionOptions()));
    return nemotron3BenchSince(start);
}

void nemotron3BenchHour(benchmark::State &state, const Nemotron3Config &config) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    test_support::TempFolder folder("nemotron3-bench");
    const auto &audio = nemotron3BenchAudio();
    const Nemotron3Models bare = nemotron3BenchModels(folder.path() / "bare", config);
    double completeOwn = 0, streamingOwn = 0, melRatio = 0, projectionRatio = 0, packingPerChunk = 0;
    for (auto _ : state) {
        Nemotron3Diarizer diarizer(config, nemotron3BenchModels(folder.path() / "run", config));
        auto start = std::chrono::steady_clock::now();
        const auto whole = diarizer.processComplete(audio);
        const double completeTotal = nemotron3BenchSince(start);
        const auto profile = diarizer.lastProfile();
        benchmark::DoNotOptimize(whole.frameCount);
        completeOwn = completeTotal - nemotron3BenchBarePredictions(bare, config, profile.chunkCount);

        diarizer.reset();
        std::int64_t streamedChunks = 0;
        start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += nemotron3BenchPiece) {
            diarizer.appendAudio(
                std::span<const float>(audio.data() + at, std::min(nemotron3BenchPiece, audio.size() - at)));
            streamedChunks += static_cast<std::int64_t>(diarizer.processBufferedAudio().size());
        }
        streamedChunks += static_cast<std::int64_t>(diarizer.finishStream().size());
        const double streamingTotal = nemotron3BenchSince(start);
        streamingOwn = streamingTotal - nemotron3BenchBarePredictions(bare, config, streamedChunks);

        // The front ends alone: streamed frames and windows against the whole mel and its loader.
        DuzezorEduzu::Nemotron3StreamingFrontend frontend(config);
        start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < audio.size(); at += nemotron3BenchPiece) {
            frontend.appendAudio(
                std::span<const float>(audio.data() + at, std::min(nemotron3BenchPiece, audio.size() - at)));
            while (auto window = frontend.nextChunk(false))
                benchmark::DoNotOptimize(window->length);
        }
        while (auto window = frontend.nextChunk(true))
            benchmark::DoNotOptimize(window->length);
        const double melStreamed = nemotron3BenchSince(start);
        start = std::chrono::steady_clock::now();
        auto spectrogram = DuzezorEduzu::Nemotron3StreamingFrontend::makeSpectrogram(0.97f);
        auto mel = spectrogram->computeFlatTransposed(
            audio, 0.0f, DuzezorEduzu::AudioMelSpectrogram::PaddingMode::center, std::nullopt);
        DuzezorEduzu::Nemotron3FeatureLoader loader(config, mel.mel, mel.melLength, mel.melLength);
        std::vector<std::vector<float>> windows;
        while (auto window = loader.next()) {
            if (config.splitGraph && windows.size() < 200)
                windows.push_back(window->features);
        }
        const double melWhole = nemotron3BenchSince(start);
        melRatio = melStreamed / melWhole;

        if (config.splitGraph) {
            // The same product the split run makes, on the same windows and projection, bare. A prediction
            // follows each product, untimed, as in the run: back to back, the projection's 2 MB would stay
            // in cache and the bare product would be cheaper than any the run can make.
            const auto &projection = *bare.preEncodeProjection();
            const std::int64_t h = config.chunkEncFrames();
            std::vector<float> projected(static_cast<std::size_t>(h * 512));
            const platform::coreml::MLDictionaryFeatureProvider between(nemotron3BenchBareInputs(config));
            double product = 0;
            for (std::int64_t i = 0; i < profile.chunkCount; ++i) {
                start = std::chrono::steady_clock::now();
                platform::dsp::gemm(false, false, h, 512, 1024, 1.0f,
                                    windows[static_cast<std::size_t>(i) % windows.size()].data(), 1024,
                                    projection.data(), 512, 0.0f, projected.data(), 512);
                product += nemotron3BenchSince(start);
                benchmark::DoNotOptimize(bare.model()->prediction(between, bare.predictionOptions()));
            }
            projectionRatio = profile.projectionSeconds / product;
            packingPerChunk = (profile.inputPrepSeconds - profile.projectionSeconds) /
                              static_cast<double>(std::max<std::int64_t>(profile.chunkCount, 1));
        }
        state.SetIterationTime(completeTotal + streamingTotal);
        state.counters["chunks"] = static_cast<double>(profile.chunkCount);
        // Where the whole-recording run's own time goes, in seconds.
        state.counters["melSeconds"] = profile.melSeconds;
        state.counters["inputPrepSeconds"] = profile.inputPrepSeconds;
        state.counters["projectionSeconds"] = profile.projectionSeconds;
        state.counters["readbackSeconds"] = profile.readbackSeconds;
        state.counters["stateUpdateSeconds"] = profile.stateUpdateSeconds;
    }
    state.counters["completeOwnTimesRealTime"] = static_cast<double>(nemotron3BenchSeconds) / completeOwn;
    state.counters["streamingOwnTimesRealTime"] = static_cast<double>(nemotron3BenchSeconds) / streamingOwn;
    state.counters["streamedOverWholeMel"] = melRatio;
    if (config.splitGraph) {
        state.counters["splitProjectionOverBareProduct"] = projectionRatio;
        state.counters["splitPackingMsPerChunk"] = packingPerChunk * 1e3;
        std::printf("split projection over the bare product = %.3f, target <= 1.2: %s\n", projectionRatio,
                    projectionRatio <= 1.2 ? "met" : "NOT MET");
        std::printf("split packing and masks = %.3f ms a chunk (reported, no target)\n",
                    packingPerChunk * 1e3);
    }
}

void BM_Nemotron3FastHour(benchmark::State &state) {
    nemotron3BenchHour(state, Nemotron3Config::fast());
}
BENCHMARK(BM_Nemotron3FastHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Nemotron3Fast32SplitHour(benchmark::State &state) {
    nemotron3BenchHour(state, *Nemotron3Config::preset("fast32-split"));
}
BENCHMARK(BM_Nemotron3Fast32SplitHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The streamed front end given a long recording in one piece, every window taken: eight minutes
// against four runs of two (1 is linear, 4 quadratic; target <= 1.5). Frames the windows have left
// behind must not be copied again at every window.
std::int64_t nemotron3BenchOnePiece(const Nemotron3Config &config, std::span<const float> audio) {
    DuzezorEduzu::Nemotron3StreamingFrontend frontend(config);
    frontend.appendAudio(audio);
    std::int64_t windows = 0;
    while (frontend.nextChunk(false))
        ++windows;
    while (frontend.nextChunk(true))
        ++windows;
    return windows;
}

void BM_Nemotron3FrontendOnePieceGrowth(benchmark::State &state) {
    // Freed memory stays with the process and blocks below 64 MB come from the heap, so neither side
    // pays for faulting in fresh pages that the other finds ready.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    const auto config = Nemotron3Config::fast();
    const auto &audio = nemotron3BenchAudio();
    const std::span<const float> longAudio(audio.data(), 8 * 60 * 16000);
    const std::span<const float> shortAudio(audio.data(), 2 * 60 * 16000);
    benchmark::DoNotOptimize(nemotron3BenchOnePiece(config, longAudio)); // untimed: the heap grows once
    test_support::timedAgainstReference(
        state, 1.5, [&] { return nemotron3BenchOnePiece(config, longAudio); },
        [&] {
            std::int64_t windows = 0;
            for (int run = 0; run < 4; ++run)
                windows += nemotron3BenchOnePiece(config, shortAudio);
            return windows;
        });
}
BENCHMARK(BM_Nemotron3FrontendOnePieceGrowth)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
