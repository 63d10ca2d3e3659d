// The multilingual chunk pipeline against its bare model work, in the same run.
//
// Input: ten minutes of tone-coded speech (words of two to six 160 ms tones, pauses of 0.4 to 2 s), fed
// chunk by chunk through processChunk. Models: generated, of realistic cost: an encoder with four
// 1024-wide products over the chunk's frames, a two-layer 640 LSTM step, joints to 13,088 classes and a
// batched joint with K = 8; the per-frame model is the B3+B1 fused step.
// Reference: every prediction the pipeline made, recorded with its inputs and replayed bare on the same
// models. The encoder's caches are fed back from one replayed call to the next, as the pipeline feeds
// them (the recording keeps only their shape), so the replay moves the same data.
//
// Each chunk is decoded, then its predictions are replayed at once, so both sides see the same load on
// the machine; the whole is repeated on fresh streams and every chunk keeps its fastest time of each
// side. Run on quiet cores (taskset); load_average is the machine's one-minute load at the start.
//
//   own_ratio       (pipeline - bare replay) / bare replay, process CPU time, no prefetch; target <= 0.05
//   mel_s           the mel front end alone over the same chunks, a part of the own cost
//   latency_median  per chunk with tokens, time to its partial callback over that chunk's bare model
//                   time, chunks fed as they complete (no prefetch); target <= 1.1
//   silent_calls    model calls per silent chunk, speculative and per-frame (4 against 14)
//   silent_ratio    speculative over per-frame CPU time on silence; target <= 0.75
//   prefetch_ratio  wall time per chunk with the prefetch over without, two streams fed chunk by chunk
//                   in turn; target <= 1.0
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
// Passes over the stream; each chunk keeps its fastest of them.
constexpr int mpPasses = 3;

double mpLoadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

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
        auto out = streamingkit::toneSamples(streamingkit::toneWords(7, 600000, scriptkit::kCodes));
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

// Replays the recorded predictions bare, chunk by chunk, on models of its own.
class MpReplay {
public:
    MpReplay(const std::vector<MpCall> &calls, std::size_t chunks) : calls_(calls), ofChunk_(chunks) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            ofChunk_[calls[i].chunk].push_back(i);
            if (!models_.count(calls[i].model))
                models_[calls[i].model] = MLModel::load(mpFolder().path / calls[i].model);
        }
    }

    // A fresh stream: the first encoder call takes its recorded caches again.
    void restart() { caches_.reset(); }

    // CPU seconds of the chunk's predictions.
    double chunk(std::size_t index) {
        double seconds = 0;
        for (const std::size_t i : ofChunk_[index]) {
            const MpCall &call = calls_[i];
            const bool encoder = call.model == "encoder.mlmodelc";
            MLDictionaryFeatureProvider inputs = call.inputs;
            if (encoder && caches_)
                for (const char *name : {"cache_channel", "cache_time", "cache_len"})
                    if (auto value = caches_->featureValue(std::string(name) + "_out"))
                        inputs.set(name, *value);
            const double start = mpCpuNow();
            auto output = models_[call.model]->prediction(inputs);
            seconds += mpCpuNow() - start;
            if (encoder)
                caches_ = std::move(output);
            benchmark::DoNotOptimize(output);
        }
        return seconds;
    }

private:
    const std::vector<MpCall> &calls_;
    std::vector<std::vector<std::size_t>> ofChunk_;
    std::map<std::string, std::shared_ptr<MLModel>> models_;
    std::shared_ptr<platform::coreml::MLFeatureProvider> caches_;
};

double mpSum(const std::vector<double> &values) {
    double sum = 0;
    for (const double v : values)
        sum += v;
    return sum;
}

void mpKeepFastest(std::vector<double> &best, std::size_t i, double seconds) {
    if (best[i] < 0 || seconds < best[i])
        best[i] = seconds;
}

void BM_MultilingualPipelineOwnCost(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const std::vector<float> &audio = mpSpeech();
    const std::size_t chunks = audio.size() / mpChunk;
    for (auto _ : state) {
        state.counters["load_average"] = mpLoadAverage();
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
        MpReplay replay(calls, chunks);
        std::vector<double> pipeline(chunks, -1.0), bare(chunks, -1.0), latency(chunks, -1.0);
        double tokens = 0;
        for (int pass = 0; pass < mpPasses; ++pass) {
            auto manager = mpLoad();
            replay.restart();
            double chunkStart = 0;
            std::size_t current = 0;
            manager->setPartialCallback(
                [&](const std::string &) { mpKeepFastest(latency, current, mpCpuNow() - chunkStart); });
            for (std::size_t i = 0; i < chunks; ++i) {
                current = i;
                chunkStart = mpCpuNow();
                Access::processChunk(*manager, mpChunkAt(audio, i));
                mpKeepFastest(pipeline, i, mpCpuNow() - chunkStart);
                mpKeepFastest(bare, i, replay.chunk(i));
            }
            tokens = static_cast<double>(Access::tokenIds(*manager).size());
        }
        const double pipelineTotal = mpSum(pipeline);
        const double bareTotal = mpSum(bare);
        std::vector<double> ratios;
        for (std::size_t i = 0; i < chunks; ++i)
            if (latency[i] >= 0 && bare[i] > 0)
                ratios.push_back(latency[i] / bare[i]);
        std::sort(ratios.begin(), ratios.end());
        state.counters["own_ratio"] = (pipelineTotal - bareTotal) / bareTotal;
        state.counters["own_target"] = 0.05;
        state.counters["latency_median"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
        state.counters["latency_target"] = 1.1;
        state.counters["chunks"] = static_cast<double>(chunks);
        state.counters["tokens"] = tokens;
        state.counters["pipeline_s"] = pipelineTotal;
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

// Two streams over the same audio, one with the prefetch and one without, fed chunk by chunk in turn.
void BM_MultilingualPrefetch(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const std::vector<float> &audio = mpSpeech();
    constexpr std::size_t chunks = 120;
    for (auto _ : state) {
        state.counters["load_average"] = mpLoadAverage();
        std::vector<double> with(chunks, -1.0), without(chunks, -1.0);
        for (int pass = 0; pass < mpPasses; ++pass) {
            auto prefetching = mpLoad();
            auto plain = mpLoad();
            for (std::size_t i = 0; i < chunks; ++i) {
                double start = mpWallNow();
                Access::processChunk(*prefetching, mpChunkAt(audio, i),
                                     i + 1 < chunks ? std::optional(mpChunkAt(audio, i + 1)) : std::nullopt);
                mpKeepFastest(with, i, mpWallNow() - start);
                start = mpWallNow();
                Access::processChunk(*plain, mpChunkAt(audio, i));
                mpKeepFastest(without, i, mpWallNow() - start);
            }
        }
        state.counters["prefetch_ratio"] = mpSum(with) / mpSum(without);
        state.counters["prefetch_target"] = 1.0;
        state.counters["ms_per_chunk_without"] = mpSum(without) / chunks * 1000;
        state.counters["ms_per_chunk_with"] = mpSum(with) / chunks * 1000;
    }
}

BENCHMARK(BM_MultilingualPipelineOwnCost)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MultilingualSilence)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MultilingualPrefetch)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
