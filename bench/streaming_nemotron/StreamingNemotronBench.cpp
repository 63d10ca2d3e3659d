// The English Nemotron recogniser's own cost and latency against its bare model predictions.
//
// Input: 60 s of tone-coded speech with pauses as 16 kHz mono buffers of 20 ms; the caller runs
// processBufferedAudio() after every append. Models: the generated tone-coded set with realistic cost
// (24 layers of the real model's 1024-wide products, two 4096-wide feed-forward modules and four 1024-wide
// projections per layer, over the subsampled frames; caches of the real sizes; the gate products of a
// two-layer 640-wide LSTM; the joint's 640 and 1025-wide products). Each chunk size runs with the fused
// decoder_joint and with the separate decoder and joint.
//
// Reference, in the same run: every prediction the recogniser made, replayed straight on the same loaded
// models (the recogniser's own instances): the encoder on the same mel input with its own caches fed
// back, the decoding models on their recorded inputs.
//
// Times are CPU time of the process.
//
//   own_cost_ratio         (recogniser time - bare model time) / bare model time; target at most 0.05
//   latency_ratio          median over chunks with a partial callback of (callback time - start of the
//                          append that completed the chunk) / that chunk's bare model time; target 1.1
//   predictions_per_symbol fused path's decoding predictions per emitted symbol over the separate path's
//   time_per_symbol        the same for the decoding models' bare time

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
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
using DuzezorEduzu::StreamingNemotronAsrManager;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int nemotronBenchSeconds = 60;
const std::string nemotronBenchEncoder = "encoder_int8.mlmodelc";

double nemotronCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double nemotronMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Words of 200-400 ms with 150-600 ms pauses.
std::vector<streamingkit::ToneSegment> nemotronScript() {
    std::vector<streamingkit::ToneSegment> script;
    int total = 0;
    for (int word = 0; total < nemotronBenchSeconds * 1000; ++word) {
        const int toneMs = 200 + 50 * (word % 5);
        const int pauseMs = 150 + 90 * (word % 6);
        script.push_back({50 + 4 * (word % 15), toneMs});
        script.push_back({0, pauseMs});
        total += toneMs + pauseMs;
    }
    return script;
}

struct NemotronBenchSet {
    fs::path fusedFolder;    // with decoder_joint.mlmodelc
    fs::path separateFolder; // the same models without it (links)
    std::vector<float> samples;
    std::vector<platform::audio::PCMBuffer> buffers;
};

struct NemotronBenchFolders {
    std::vector<fs::path> paths;
    ~NemotronBenchFolders() {
        for (const auto &path : paths) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

NemotronBenchSet &nemotronBenchSet(int chunkMs) {
    static NemotronBenchFolders folders;
    static std::map<int, NemotronBenchSet> sets;
    if (auto found = sets.find(chunkMs); found != sets.end())
        return found->second;
    NemotronBenchSet set;
    const fs::path base = fs::temp_directory_path() /
                          ("bench-nemotron-" + std::to_string(::getpid()) + "-" + std::to_string(chunkMs));
    folders.paths.push_back(base);
    set.fusedFolder = base / "fused";
    set.separateFolder = base / "separate";
    nemotronkit::writeNemotronModelFolder(set.fusedFolder, {.chunkMs = chunkMs,
                                                            .encoder = nemotronkit::EncoderKind::toneCoded,
                                                            .encoderWidth = 1024,
                                                            .fused = true,
                                                            .realisticCost = true});
    fs::create_directories(set.separateFolder);
    for (const char *name :
         {"encoder", "decoder.mlmodelc", "joint.mlmodelc", "tokenizer.json", "metadata.json"})
        fs::create_symlink(set.fusedFolder / name, set.separateFolder / name);
    set.samples = streamingkit::toneSamples(nemotronScript());
    for (std::size_t start = 0; start < set.samples.size(); start += 320) {
        const std::size_t end = std::min(set.samples.size(), start + 320);
        set.buffers.push_back(streamingkit::mono16kBuffer(
            std::vector<float>(set.samples.begin() + static_cast<std::ptrdiff_t>(start),
                               set.samples.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return sets.emplace(chunkMs, std::move(set)).first->second;
}

// Straight predictions on the very models the recogniser loaded (the ones its calls went to), so that
// both sides read the same weights from the same memory: separately loaded copies would sit on other
// pages, with their own huge-page cover, and differ by a few percent on their own.
class NemotronReplay {
public:
    NemotronReplay(const DuzezorEduzu::NemotronStreamingConfig &config, const std::vector<float> &samples)
        : config_(config), samples_(samples), extractor_(DuzezorEduzu::NemotronMelExtractor::make(128)) {
        auto caches = DuzezorEduzu::EncoderCacheManager::createInitialCaches(
            {config.cacheChannelShape, config.cacheTimeShape, {1}});
        channel_ = caches.channel;
        time_ = caches.time;
        len_ = caches.len;
        len_->setValue(0, 1);
    }

    double replay(const MLModel &model, int chunkIndex, const platform::coreml::MLFeatureProvider *input) {
        if (model.url().filename() == nemotronBenchEncoder)
            return replayEncoder(model, chunkIndex);
        const double start = nemotronCpuNow();
        benchmark::DoNotOptimize(model.prediction(*input));
        return nemotronCpuNow() - start;
    }

private:
    double replayEncoder(const MLModel &encoder, int chunkIndex) {
        // The input is built outside the timed span: it is the recogniser's own cost, not the model's.
        const auto length = static_cast<std::size_t>(config_.chunkSamples());
        const std::size_t offset = static_cast<std::size_t>(chunkIndex) * length;
        std::vector<float> chunk(length, 0.0f);
        for (std::size_t i = 0; i < length && offset + i < samples_.size(); ++i)
            chunk[i] = samples_[offset + i];
        const auto mel = extractor_.melSpectrogram(chunk);
        platform::coreml::MLDictionaryFeatureProvider input;
        input.set("mel", MLFeatureValue::withMultiArray(
                             StreamingNemotronAsrManager::prependMelCache(*mel, melCache_, config_)));
        auto melLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
        melLength->setValue(0, static_cast<double>(config_.totalMelFrames));
        input.set("mel_length", MLFeatureValue::withMultiArray(melLength));
        input.set("cache_channel", MLFeatureValue::withMultiArray(channel_));
        input.set("cache_time", MLFeatureValue::withMultiArray(time_));
        input.set("cache_len", MLFeatureValue::withMultiArray(len_));
        melCache_ = StreamingNemotronAsrManager::extractMelCache(*mel, config_);
        const double start = nemotronCpuNow();
        const auto output = encoder.prediction(input);
        const double elapsed = nemotronCpuNow() - start;
        channel_ = output->featureValue("cache_channel_out")->multiArrayValue();
        time_ = output->featureValue("cache_time_out")->multiArrayValue();
        len_ = output->featureValue("cache_len_out")->multiArrayValue();
        return elapsed;
    }

    DuzezorEduzu::NemotronStreamingConfig config_;
    const std::vector<float> &samples_;
    DuzezorEduzu::NemotronMelExtractor extractor_;
    std::shared_ptr<MLMultiArray> channel_, time_, len_, melCache_;
};

struct NemotronRunResult {
    double recogniser = 0;   // CPU seconds inside appendAudio + processBufferedAudio
    double bare = 0;         // CPU seconds of the replayed predictions
    double bareDecoding = 0; // of which decoder, joint and fused
    std::vector<double> latencyRatios;
    std::size_t predictions = 0; // decoder, joint and fused predictions
    std::size_t symbols = 0;
    std::string transcript;
};

NemotronRunResult nemotronRun(int chunkMs, bool fused) {
    auto &set = nemotronBenchSet(chunkMs);
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    StreamingNemotronAsrManager manager(platform::coreml::MLModelConfiguration{});
    manager.loadModels(fused ? set.fusedFolder : set.separateFolder);

    std::vector<const MLModel *> calls;
    std::vector<std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>> inputs;
    calls.reserve(1 << 16);
    inputs.reserve(1 << 16);
    bool replaying = false;
    platform::coreml::setPredictionHookForTesting(
        [&](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
            if (replaying)
                return;
            std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider> copy;
            if (model.url().filename() != nemotronBenchEncoder) {
                copy = std::make_shared<platform::coreml::MLDictionaryFeatureProvider>();
                for (const auto &name : input.featureNames())
                    copy->set(name, *input.featureValue(name));
            }
            calls.push_back(&model);
            inputs.push_back(std::move(copy));
        });
    double callbackAt = 0;
    bool called = false;
    manager.setPartialTranscriptCallback([&](const std::string &) {
        callbackAt = nemotronCpuNow();
        called = true;
    });

    NemotronReplay replay(manager.config(), set.samples);
    int chunkIndex = 0;
    NemotronRunResult result;
    for (const auto &buffer : set.buffers) {
        const std::size_t firstCall = calls.size();
        called = false;
        const double start = nemotronCpuNow();
        manager.appendAudio(buffer);
        manager.processBufferedAudio();
        result.recogniser += nemotronCpuNow() - start;
        const std::size_t endCall = calls.size();
        const double latency = called ? callbackAt - start : -1.0;

        double bare = 0;
        replaying = true;
        for (std::size_t call = firstCall; call < endCall; ++call) {
            const std::string name = calls[call]->url().filename().string();
            const double elapsed = replay.replay(*calls[call], chunkIndex, inputs[call].get());
            bare += elapsed;
            if (name == nemotronBenchEncoder)
                ++chunkIndex;
            else
                result.bareDecoding += elapsed;
        }
        replaying = false;
        result.bare += bare;
        if (latency >= 0 && bare > 0)
            result.latencyRatios.push_back(latency / bare);
    }
    platform::coreml::setPredictionHookForTesting({});
    result.transcript = manager.getPartialTranscript();
    result.symbols = manager.getTokenTimings().size();
    for (const auto *model : calls)
        if (model->url().filename() != nemotronBenchEncoder)
            ++result.predictions;
    return result;
}

// Each path runs once per chunk size; the other path's figures are reused.
const NemotronRunResult &nemotronResult(int chunkMs, bool fused) {
    static std::map<std::pair<int, bool>, NemotronRunResult> results;
    const auto key = std::make_pair(chunkMs, fused);
    if (auto found = results.find(key); found != results.end())
        return found->second;
    return results.emplace(key, nemotronRun(chunkMs, fused)).first->second;
}

void BM_StreamingNemotron(benchmark::State &state) {
    const int chunkMs = static_cast<int>(state.range(0));
    const bool fused = state.range(1) != 0;
    NemotronRunResult run;
    for (auto _ : state)
        run = nemotronResult(chunkMs, fused);
    if (run.transcript.empty() || run.symbols == 0) {
        state.SkipWithError("the recogniser heard nothing");
        return;
    }
    const NemotronRunResult &other = nemotronResult(chunkMs, !fused);
    const NemotronRunResult &fusedRun = fused ? run : other;
    const NemotronRunResult &separateRun = fused ? other : run;
    const auto perSymbol = [](double value, const NemotronRunResult &r) {
        return value / static_cast<double>(r.symbols);
    };
    state.counters["own_cost_ratio"] = (run.recogniser - run.bare) / run.bare;
    state.counters["own_cost_target"] = 0.05;
    state.counters["latency_ratio"] = nemotronMedian(run.latencyRatios);
    state.counters["latency_target"] = 1.1;
    state.counters["predictions_per_symbol"] =
        perSymbol(static_cast<double>(fusedRun.predictions), fusedRun) /
        perSymbol(static_cast<double>(separateRun.predictions), separateRun);
    state.counters["time_per_symbol"] =
        perSymbol(fusedRun.bareDecoding, fusedRun) / perSymbol(separateRun.bareDecoding, separateRun);
    state.counters["bare_model_s"] = run.bare;
    state.counters["recogniser_s"] = run.recogniser;
    state.counters["symbols"] = static_cast<double>(run.symbols);
    state.counters["same_text"] = run.transcript == other.transcript ? 1 : 0;
    state.SetLabel(std::to_string(chunkMs) + "ms " + (fused ? "fused" : "separate"));
}

BENCHMARK(BM_StreamingNemotron)
    ->ArgsProduct({{2240, 1120, 560}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
