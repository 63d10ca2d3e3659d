// The unified recognisers' own cost and latency against their bare model predictions.
//
// Models: the generated burst-coded set with realistic cost: 12 layers of width-1024 products (two
// 4096-wide feed-forward modules and four 1024-wide projections per layer) over the real mel sizes, the
// gate products of a two-layer 640-wide LSTM, and the joint's 640 and 1027-wide products.
//
// Streaming input: 20 s of bursts (a word about every 400 ms) as 16 kHz buffers of 20 ms; the caller runs
// processBufferedAudio() after every append, then finish(). Offline input: a 10-minute recording of the same
// kind, transcribed once. Each manager first runs 3 s of the input, so one-time costs stay out of the
// figures.
//
// Reference, in the same run: every prediction the recogniser made, replayed straight on the same models
// with the same inputs right after the call that made it. Times are CPU time of the process; the models
// run on one thread, so the figures count work rather than pool threads waiting for it.
//
//   own_cost_ratio   (recogniser time - bare model time) / bare model time; target at most 0.05
//   latency_ratio    streaming: median over windows with a partial callback of (callback time - start of
//                    the append that completed the window) / that call's bare model time; target at most 1.1

#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"

#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/PredictionHook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::UnifiedConfig;
using DuzezorEduzu::UnifiedEncoderPrecision;
using platform::coreml::MLModel;

constexpr int unifiedBenchLayers = 12;

double unifiedCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double unifiedMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A burst every five frames, its code cycling 3...7.
std::vector<float> unifiedBenchAudio(std::int64_t seconds) {
    std::vector<unifiedkit::Burst> bursts;
    for (std::int64_t frame = 2; (frame + 1) * 1280 <= seconds * 16000; frame += 5)
        bursts.push_back({frame, static_cast<int>(bursts.size() % 5) + 1});
    return unifiedkit::burstSamples(seconds * 16000, bursts);
}

struct UnifiedBenchFolder {
    fs::path path = fs::temp_directory_path() / ("bench-streaming-unified-" + std::to_string(::getpid()));
    UnifiedBenchFolder() {
        std::vector<std::pair<std::string, std::int64_t>> encoders{{"parakeet_unified_encoder_int8", 240000}};
        for (const auto &[chunk, right] :
             std::vector<std::pair<int, int>>{{13, 13}, {7, 7}, {7, 1}, {2, 2}}) {
            const auto config = UnifiedConfig::withContext(70, chunk, right);
            encoders.emplace_back("parakeet_unified_encoder_streaming_" + config.contextSuffix() + "_int8",
                                  config.windowSamples());
        }
        unifiedkit::writeFolder(
            path, encoders,
            {.encoderWidth = 1024,
             .joint = {.codeToToken = {{3, 10}, {4, 11}, {5, 12}, {6, 13}, {7, 14}}, .realisticCost = true},
             .realisticLayers = unifiedBenchLayers,
             .realisticDecoder = true});
    }
    ~UnifiedBenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path &unifiedBenchModels() {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    static UnifiedBenchFolder folder;
    return folder.path;
}

// Records every prediction with a copy of its inputs, and replays a stretch of them on demand.
class UnifiedCallLog {
public:
    UnifiedCallLog() {
        platform::coreml::setPredictionHookForTesting(
            [this](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                if (replaying_)
                    return;
                auto copy = std::make_shared<platform::coreml::MLDictionaryFeatureProvider>();
                for (const auto &name : input.featureNames())
                    copy->set(name, *input.featureValue(name));
                calls_.emplace_back(model.shared_from_this(), std::move(copy));
            });
    }
    ~UnifiedCallLog() { platform::coreml::setPredictionHookForTesting({}); }
    std::size_t size() const { return calls_.size(); }
    // Bare time of calls [from, size()), which are then forgotten.
    double replayFrom(std::size_t from) {
        replaying_ = true;
        double bare = 0;
        for (std::size_t i = from; i < calls_.size(); ++i) {
            const double start = unifiedCpuNow();
            benchmark::DoNotOptimize(calls_[i].first->prediction(*calls_[i].second));
            bare += unifiedCpuNow() - start;
        }
        replaying_ = false;
        calls_.resize(from);
        return bare;
    }

private:
    bool replaying_ = false;
    std::vector<std::pair<std::shared_ptr<const MLModel>,
                          std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>>>
        calls_;
};

void BM_StreamingUnified(benchmark::State &state) {
    const auto config = UnifiedConfig::withContext(70, state.range(0), state.range(1));
    const auto samples = unifiedBenchAudio(20);
    double recogniser = 0, bare = 0;
    std::vector<double> latencyRatios;
    std::string text;
    for (auto _ : state) {
        DuzezorEduzu::StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
        manager.loadModels(unifiedBenchModels());
        // One-time costs (first predictions, front-end plans) are paid before the measured stream.
        manager.appendAudio(
            streamingkit::mono16kBuffer(std::vector<float>(samples.begin(), samples.begin() + 48000)));
        manager.finish();
        manager.reset();
        double callbackAt = -1;
        manager.setPartialTranscriptCallback([&](const std::string &) { callbackAt = unifiedCpuNow(); });
        UnifiedCallLog log;
        for (std::size_t at = 0; at < samples.size(); at += 320) {
            const auto buffer = streamingkit::mono16kBuffer(std::vector<float>(
                samples.begin() + static_cast<std::ptrdiff_t>(at),
                samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 320))));
            callbackAt = -1;
            const double start = unifiedCpuNow();
            manager.appendAudio(buffer);
            manager.processBufferedAudio();
            recogniser += unifiedCpuNow() - start;
            const double callBare = log.replayFrom(0);
            bare += callBare;
            if (callbackAt >= 0 && callBare > 0)
                latencyRatios.push_back((callbackAt - start) / callBare);
        }
        const double start = unifiedCpuNow();
        text = manager.finish();
        recogniser += unifiedCpuNow() - start;
        bare += log.replayFrom(0);
    }
    if (text.empty()) {
        state.SkipWithError("the recogniser heard nothing");
        return;
    }
    state.counters["own_cost_ratio"] = (recogniser - bare) / bare;
    state.counters["own_cost_target"] = 0.05;
    state.counters["latency_ratio"] = unifiedMedian(latencyRatios);
    state.counters["latency_target"] = 1.1;
    state.counters["bare_model_s"] = bare;
    state.counters["recogniser_s"] = recogniser;
    state.SetLabel(std::to_string(config.latencyMs()) + " ms");
}

void BM_UnifiedOffline(benchmark::State &state) {
    const auto samples = unifiedBenchAudio(600);
    double recogniser = 0, bare = 0;
    std::string text;
    for (auto _ : state) {
        DuzezorEduzu::UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                                UnifiedEncoderPrecision::int8);
        manager.loadModels(unifiedBenchModels());
        manager.transcribe(std::span<const float>(samples.data(), 48000));
        UnifiedCallLog log;
        const double start = unifiedCpuNow();
        text = manager.transcribeWithTimings(samples).text;
        recogniser += unifiedCpuNow() - start;
        bare += log.replayFrom(0);
    }
    if (text.empty()) {
        state.SkipWithError("the recogniser heard nothing");
        return;
    }
    state.counters["own_cost_ratio"] = (recogniser - bare) / bare;
    state.counters["own_cost_target"] = 0.05;
    state.counters["bare_model_s"] = bare;
    state.counters["recogniser_s"] = recogniser;
    state.SetLabel("10 min offline");
}

BENCHMARK(BM_StreamingUnified)
    ->Args({13, 13})
    ->Args({7, 7})
    ->Args({7, 1})
    ->Args({2, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_UnifiedOffline)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
