// The multilingual chunk pipeline against its bare model work, in the same run.
//
// Input: ten minutes of tone-coded speech (words of two to six 160 ms tones, pauses of 0.4 to 2 s), fed
// chunk by chunk through processChunk. Models: generated, of realistic cost: an encoder with four
// 1024-wide products over the chunk's frames, a two-layer 640 LSTM step, joints to 13,088 classes and a
// batched joint with K = 8; the per-frame model is the B3+B1 fused step.
// Reference: every prediction the pipeline made, recorded with its inputs (the large cache inputs as
// zero arrays of their shape) and replayed bare on the same models.
//
//   own_ratio       (pipeline - bare replay) / bare replay, process CPU time, no prefetch; target <= 0.05
//   mel_s           the mel front end alone over the same chunks, a part of the own cost
//   latency_median  per chunk with tokens, time to its partial callback over that chunk's bare model
//                   time, chunks fed as they complete (no prefetch); target <= 1.1
//   silent_calls    model calls per silent chunk, speculative and per-frame (4 against 14)
//   silent_ratio    speculative over per-frame CPU time on silence; target <= 0.75
//   prefetch_ratio  wall time per chunk with the prefetch over without; target <= 1.0
//
// Model calls run on one compute thread, so CPU time is the work done.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualScriptKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/PredictionHook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

constexpr std::size_t mpChunk = 17920;

double mpCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double mpWallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct MpFolder {
    fs::path path = fs::temp_directory_path() / ("bench-multilingual-pipeline-" + std::to_string(::getpid()));
    MpFolder() {
        fs::create_directories(path);
        scriptkit::Script script;
        for (int code = 1; code < scriptkit::kCodes; ++code)
            script[code] = scriptkit::Code{{2 * code}};
        scriptkit::EncoderOptions encoder;
        encoder.toneCoded = true;
        encoder.costLayers = 4;
        scriptkit::writeEncoder(path, encoder);
        scriptkit::writeDecoder(path, true);
        scriptkit::StepOptions step;
        step.realisticCost = true;
        scriptkit::writeFused(path, "decoder_joint_noencproj", script, step);
        scriptkit::writeBatchedJoint(path, script, 8, "fp32", true);
        scriptkit::writeMetadata(path);
        scriptkit::writeTokenizer(path);
    }
    ~MpFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const MpFolder &mpFolder() {
    static const MpFolder folder;
    return folder;
}

// Ten minutes of words and pauses, whole chunks.
const std::vector<float> &mpSpeech() {
    static const std::vector<float> samples = [] {
        std::mt19937 random(7);
        std::vector<streamingkit::ToneSegment> script;
        int ms = 0;
        while (ms < 600000) {
            const int tones = std::uniform_int_distribution<int>(2, 6)(random);
            for (int i = 0; i < tones; ++i) {
                script.push_back({std::uniform_int_distribution<int>(1, scriptkit::kCodes - 1)(random), 160});
                ms += 160;
            }
            const int pause = std::uniform_int_distribution<int>(400, 2000)(random);
            script.push_back({0, pause});
            ms += pause;
        }
        auto out = streamingkit::toneSamples(script);
        out.resize(out.size() / mpChunk * mpChunk);
        return out;
    }();
    return samples;
}

std::span<const float> mpChunkAt(const std::vector<float> &audio, std::size_t index) {
    return std::span<const float>(audio).subspan(index * mpChunk, mpChunk);
}

std::unique_ptr<Manager> mpLoad() {
    auto manager = std::make_unique<Manager>();
    manager->loadModels(mpFolder().path);
    return manager;
}

// Every prediction: the model's file name, the chunk it belongs to, and its inputs.
struct MpCall {
    std::string model;
    std::size_t chunk;
    MLDictionaryFeatureProvider inputs;
};

class MpRecorder {
public:
    std::size_t chunk = 0;
    MpRecorder() {
        platform::coreml::setPredictionHookForTesting([this](const MLModel &model, const platform::coreml::MLFeatureProvider &in) {
            MpCall call{model.url().filename().string(), chunk, {}};
            for (const auto &name : in.featureNames()) {
                const auto array = in.featureValue(name)->multiArrayValue();
                call.inputs.set(name, MLFeatureValue::withMultiArray(copy(*array)));
            }
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        });
    }
    ~MpRecorder() { platform::coreml::setPredictionHookForTesting({}); }
    std::mutex mutex;
    std::vector<MpCall> calls;

private:
    // The caches are large and only passed through: one zero array per shape stands for them all.
    std::shared_ptr<MLMultiArray> copy(const MLMultiArray &array) {
        if (array.count() > 100000) {
            auto &shared = zeros[array.shape()];
            if (!shared)
                shared = std::make_shared<MLMultiArray>(array.shape(), array.dataType());
            return shared;
        }
        auto out = std::make_shared<MLMultiArray>(array.shape(), array.dataType());
        const std::vector<float> values = array.toFloatVector();
        out->assign(values.data(), static_cast<std::int64_t>(values.size()));
        return out;
    }
    std::map<std::vector<std::int64_t>, std::shared_ptr<MLMultiArray>> zeros;
};

// Bare replay time per chunk.
std::vector<double> mpReplay(const std::vector<MpCall> &calls, std::size_t chunks) {
    std::map<std::string, std::shared_ptr<MLModel>> models;
    for (const auto &call : calls)
        if (!models.count(call.model))
            models[call.model] = MLModel::load(mpFolder().path / call.model);
    std::vector<double> perChunk(chunks, 0.0);
    for (const auto &call : calls) {
        const double start = mpCpuNow();
        benchmark::DoNotOptimize(models[call.model]->prediction(call.inputs));
        perChunk[call.chunk] += mpCpuNow() - start;
    }
    return perChunk;
}

void BM_MultilingualPipelineOwnCost(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const std::vector<float> &audio = mpSpeech();
    const std::size_t chunks = audio.size() / mpChunk;
    for (auto _ : state) {
        // Recorded pass, then the timed pass on a fresh stream, then the bare replay.
        std::vector<MpCall> calls;
        {
            auto manager = mpLoad();
            MpRecorder recorder;
            for (std::size_t i = 0; i < chunks; ++i) {
                recorder.chunk = i;
                Access::processChunk(*manager, mpChunkAt(audio, i));
            }
            calls = std::move(recorder.calls);
        }
        auto manager = mpLoad();
        std::vector<double> latency(chunks, -1.0);
        double chunkStart = 0;
        std::size_t current = 0;
        manager->setPartialCallback([&](const std::string &) { latency[current] = mpCpuNow() - chunkStart; });
        const double start = mpCpuNow();
        for (std::size_t i = 0; i < chunks; ++i) {
            current = i;
            chunkStart = mpCpuNow();
            Access::processChunk(*manager, mpChunkAt(audio, i));
        }
        const double pipeline = mpCpuNow() - start;
        const std::vector<double> bare = mpReplay(calls, chunks);
        double bareTotal = 0;
        for (const double t : bare)
            bareTotal += t;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < chunks; ++i)
            if (latency[i] >= 0 && bare[i] > 0)
                ratios.push_back(latency[i] / bare[i]);
        std::sort(ratios.begin(), ratios.end());
        state.counters["own_ratio"] = (pipeline - bareTotal) / bareTotal;
        state.counters["own_target"] = 0.05;
        state.counters["latency_median"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
        state.counters["latency_target"] = 1.1;
        state.counters["chunks"] = static_cast<double>(chunks);
        state.counters["tokens"] = static_cast<double>(Access::tokenIds(*manager).size());
        state.counters["pipeline_s"] = pipeline;
        // The front end alone, part of the pipeline's own cost.
        const auto mel = DuzezorEduzu::NemotronMelExtractor::make(128);
        const double melStart = mpCpuNow();
        for (std::size_t i = 0; i < chunks; ++i)
            benchmark::DoNotOptimize(mel.melSpectrogram(mpChunkAt(audio, i)));
        state.counters["mel_s"] = mpCpuNow() - melStart;
        state.counters["bare_s"] = bareTotal;
    }
}

void BM_MultilingualSilence(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const std::vector<float> silence(mpChunk * 20, 0.0f);
    const auto run = [&](bool speculative, double &seconds, double &calls) {
        auto manager = mpLoad();
        if (!speculative)
            ::setenv("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE", "0", 1);
        streamingkit::PredictionCounter counter;
        const double start = mpCpuNow();
        for (std::size_t i = 0; i < 20; ++i)
            Access::processChunk(*manager, mpChunkAt(silence, i));
        seconds = mpCpuNow() - start;
        calls = static_cast<double>(counter.total() - counter.count("encoder.mlmodelc")) / 20.0;
        ::unsetenv("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE");
    };
    for (auto _ : state) {
        double fast = 0, slow = 0, fastCalls = 0, slowCalls = 0;
        run(true, fast, fastCalls);
        run(false, slow, slowCalls);
        state.counters["silent_calls_speculative"] = fastCalls;
        state.counters["silent_calls_per_frame"] = slowCalls;
        state.counters["silent_ratio"] = fast / slow;
        state.counters["silent_target"] = 0.75;
    }
}

void BM_MultilingualPrefetch(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const std::vector<float> &audio = mpSpeech();
    constexpr std::size_t chunks = 60;
    const auto run = [&](bool prefetch) {
        auto manager = mpLoad();
        const double start = mpWallNow();
        for (std::size_t i = 0; i < chunks; ++i)
            Access::processChunk(*manager, mpChunkAt(audio, i),
                                 prefetch && i + 1 < chunks ? std::optional(mpChunkAt(audio, i + 1)) : std::nullopt);
        return (mpWallNow() - start) / chunks;
    };
    for (auto _ : state) {
        const double without = run(false);
        const double with = run(true);
        state.counters["prefetch_ratio"] = with / without;
        state.counters["prefetch_target"] = 1.0;
        state.counters["ms_per_chunk_without"] = without * 1000;
        state.counters["ms_per_chunk_with"] = with * 1000;
    }
}

BENCHMARK(BM_MultilingualPipelineOwnCost)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MultilingualSilence)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MultilingualPrefetch)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
