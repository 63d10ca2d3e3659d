// The end-of-utterance recogniser's own cost and latency against its bare model predictions.
//
// Input: 60 s of tone-coded speech with pauses as 44.1 kHz stereo 16-bit buffers of 20 ms; the caller runs
// processBufferedAudio() after every append. Models: the generated tone-coded set with realistic cost
// (17 layers of two 2048-wide feed-forward modules and four 512-wide projections over the subsampled frames,
// a 640-wide LSTM gate product, the joint's 640 and 1027-wide products, caches of the real sizes). Each chunk
// size runs on the fused and on the reference path.
//
// Reference, in the same run: every prediction the recogniser made, replayed straight on the same models
// with the same chunk features and fed-back caches (decoder and joint inputs of the same shapes; their cost
// does not depend on the values).
//
// Times are CPU time of the process.
//
//   own_cost_ratio       (recogniser time - bare model time) / bare model time; target at most 0.05
//   latency_ratio        median over chunks with a partial callback of (callback time - start of the append
//                        that completed the chunk) / that chunk's bare model time; target at most 1.1
//   predictions_per_step fused path's decoding predictions over the reference path's for the same audio (0.5)

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/PredictionHook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::StreamingChunkSize;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int benchSeconds = 60;

// CPU seconds of the whole process (every model thread included): other programs on a shared machine
// do not enter the figures, as they would with wall-clock time.
double benchCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double benchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Words of 200-400 ms with 150-600 ms pauses, and an end-of-utterance tone every few seconds.
std::vector<streamingkit::ToneSegment> benchScript() {
    std::vector<streamingkit::ToneSegment> script;
    int total = 0;
    int word = 0;
    while (total < benchSeconds * 1000) {
        const int band = 50 + 4 * (word % 15);
        const int toneMs = 200 + 50 * (word % 5);
        const int pauseMs = 150 + 90 * (word % 6);
        script.push_back({band, toneMs});
        script.push_back({0, pauseMs});
        total += toneMs + pauseMs;
        if (++word % 9 == 0) {
            script.push_back({streamingkit::kEouCode, 200});
            script.push_back({0, 1500});
            total += 1700;
        }
    }
    return script;
}

// Every prediction of the run, in order, with the inputs of the decoding models, so the reference replays
// exactly the same calls. (Encoder inputs are rebuilt instead: their caches would hold gigabytes.)
struct BenchCallLog {
    std::vector<const MLModel *> calls;
    std::vector<std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>> inputs;
};

struct BenchSet {
    fs::path folder;
    std::vector<platform::audio::PCMBuffer> buffers;
    std::vector<float> samples16k; // what the recogniser's converter makes of the buffers
};

// Removes the generated model folders when the program ends.
struct BenchFolders {
    std::vector<fs::path> paths;
    ~BenchFolders() {
        for (const auto &path : paths) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

BenchSet &benchSet(StreamingChunkSize size) {
    static BenchFolders folders;
    static std::map<StreamingChunkSize, BenchSet> sets;
    auto found = sets.find(size);
    if (found != sets.end())
        return found->second;
    BenchSet set;
    set.folder = fs::temp_directory_path() / ("bench-streaming-eou-" + std::to_string(::getpid()) + "-" +
                                              std::string(DuzezorEduzu::modelSubdirectory(size)));
    folders.paths.push_back(set.folder);
    streamingkit::writeEouModelFolder(set.folder, {.chunkSize = size,
                                                   .encoder = streamingkit::EncoderKind::toneCoded,
                                                   .encoderWidth = 512,
                                                   .fused = true,
                                                   .realisticCost = true});
    set.buffers = streamingkit::stereo44kBuffers(streamingkit::toneSamples(benchScript(), 44100.0), 882);
    // Converted as the recogniser converts a live stream: one resampler over every buffer.
    const DuzezorEduzu::AudioConverter converter;
    DuzezorEduzu::AudioConverter::Stream stream(converter);
    for (const auto &buffer : set.buffers) {
        const auto converted = stream.convert(buffer);
        set.samples16k.insert(set.samples16k.end(), converted.begin(), converted.end());
    }
    const auto tail = stream.finish();
    set.samples16k.insert(set.samples16k.end(), tail.begin(), tail.end());
    return sets.emplace(size, std::move(set)).first->second;
}

// Straight predictions of the same models: the encoder on each chunk's features with its own caches fed
// back, the decoding models on their recorded inputs.
class BenchReplay {
public:
    BenchReplay(const fs::path &folder, StreamingChunkSize size, const std::vector<float> &samples)
        : size_(size), samples_(samples) {
        encoder_ = MLModel::load(folder / "streaming_encoder.mlmodelc");
        decoder_ = MLModel::load(folder / "decoder.mlmodelc");
        joint_ = MLModel::load(folder / "joint_decision.mlmodelc");
        fused_ = MLModel::load(folder / "decoder_joint_decision_fused.mlmodelc");
        using DuzezorEduzu::EncoderCacheManager;
        preCache_ = EncoderCacheManager::createZeroArray({1, 128, DuzezorEduzu::preCacheSize(size)},
                                                         MLMultiArrayDataType::Float32);
        auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
        channel_ = caches.channel;
        time_ = caches.time;
        len_ = caches.len;
    }

    // Replays one recorded call and returns its time: the encoder on chunk `chunkIndex`, the others on
    // their recorded input.
    double replay(const std::string &model, int chunkIndex,
                  const platform::coreml::MLFeatureProvider *input) {
        if (model == "streaming_encoder.mlmodelc")
            return replayEncoder(chunkIndex);
        const MLModel &target = model == "decoder.mlmodelc"          ? *decoder_
                                : model == "joint_decision.mlmodelc" ? *joint_
                                                                     : *fused_;
        const double start = benchCpuNow();
        benchmark::DoNotOptimize(target.prediction(*input));
        return benchCpuNow() - start;
    }

private:
    double replayEncoder(int chunkIndex) {
        // Features made outside the timed span: they are the recogniser's own cost, not the model's.
        const auto offset = static_cast<std::size_t>(chunkIndex) *
                            static_cast<std::size_t>(DuzezorEduzu::shiftSamples(size_));
        const auto length = static_cast<std::size_t>(DuzezorEduzu::chunkSamples(size_));
        std::vector<float> chunk(length, 0.0f);
        for (std::size_t i = 0; i < length && offset + i < samples_.size(); ++i)
            chunk[i] = samples_[offset + i];
        const auto mel = mel_.computeFlat(chunk, 0.0f);
        auto signal = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 128, mel.numFrames},
                                                     MLMultiArrayDataType::Float32);
        std::memcpy(signal->dataPointer(), mel.mel.data(), mel.mel.size() * sizeof(float));
        auto melLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
        melLength->setValue(0, mel.melLength);
        platform::coreml::MLDictionaryFeatureProvider input;
        input.set("audio_signal", MLFeatureValue::withMultiArray(signal));
        input.set("audio_length", MLFeatureValue::withMultiArray(melLength));
        input.set("pre_cache", MLFeatureValue::withMultiArray(preCache_));
        input.set("cache_last_channel", MLFeatureValue::withMultiArray(channel_));
        input.set("cache_last_time", MLFeatureValue::withMultiArray(time_));
        input.set("cache_last_channel_len", MLFeatureValue::withMultiArray(len_));
        const double start = benchCpuNow();
        const auto output = encoder_->prediction(input);
        const double elapsed = benchCpuNow() - start;
        preCache_ = output->featureValue("new_pre_cache")->multiArrayValue();
        channel_ = output->featureValue("new_cache_last_channel")->multiArrayValue();
        time_ = output->featureValue("new_cache_last_time")->multiArrayValue();
        len_ = output->featureValue("new_cache_last_channel_len")->multiArrayValue();
        return elapsed;
    }

    StreamingChunkSize size_;
    const std::vector<float> &samples_;
    DuzezorEduzu::AudioMelSpectrogram mel_{16000,
                                           128,
                                           512,
                                           160,
                                           400,
                                           0.97f,
                                           1,
                                           5.9604645e-08f,
                                           DuzezorEduzu::AudioMelSpectrogram::LogFloorMode::additive,
                                           false};
    std::shared_ptr<MLModel> encoder_, decoder_, joint_, fused_;
    std::shared_ptr<MLMultiArray> preCache_, channel_, time_, len_;
};

struct BenchRunResult {
    double recogniser = 0; // CPU seconds inside appendAudio + processBufferedAudio
    double bare = 0;       // CPU seconds of the replayed predictions
    std::vector<double> latencyRatios;
    std::size_t predictions = 0; // decoder, joint and fused predictions
    std::string transcript;
};

BenchRunResult benchRun(StreamingChunkSize size, bool fused) {
    auto &set = benchSet(size);
    // One thread per prediction: the figures compare like with like instead of measuring a pool's
    // scheduling on a shared machine.
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    ::setenv("VOXTANE_EOU_FUSED", fused ? "1" : "0", 1);
    DuzezorEduzu::StreamingEouAsrManager manager({}, size, 1280, false);
    manager.loadModels(set.folder);

    BenchCallLog log;
    bool replayActive = false;
    log.calls.reserve(1 << 16);
    log.inputs.reserve(1 << 16);
    platform::coreml::setPredictionHookForTesting(
        [&log, &replayActive](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
            if (replayActive)
                return;
            std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider> copy;
            if (model.url().filename() != "streaming_encoder.mlmodelc") {
                copy = std::make_shared<platform::coreml::MLDictionaryFeatureProvider>();
                for (const auto &name : input.featureNames())
                    copy->set(name, *input.featureValue(name));
            }
            log.calls.push_back(&model);
            log.inputs.push_back(std::move(copy));
        });
    double callbackAt = 0;
    bool called = false;
    manager.setPartialTranscriptCallback([&](const std::string &) {
        callbackAt = benchCpuNow();
        called = true;
    });

    // Each append's bare predictions are replayed right after it.
    BenchReplay replay(set.folder, size, set.samples16k);
    int chunkIndex = 0;
    BenchRunResult result;
    for (const auto &buffer : set.buffers) {
        const std::size_t firstCall = log.calls.size();
        called = false;
        const double start = benchCpuNow();
        manager.appendAudio(buffer);
        manager.processBufferedAudio();
        result.recogniser += benchCpuNow() - start;
        const std::size_t endCall = log.calls.size();
        const double latency = called ? callbackAt - start : -1.0;

        double bare = 0;
        replayActive = true;
        for (std::size_t call = firstCall; call < endCall; ++call) {
            const std::string name = log.calls[call]->url().filename().string();
            bare += replay.replay(name, chunkIndex, log.inputs[call].get());
            if (name == "streaming_encoder.mlmodelc")
                ++chunkIndex;
        }
        replayActive = false;
        result.bare += bare;
        if (latency >= 0 && bare > 0)
            result.latencyRatios.push_back(latency / bare);
    }
    platform::coreml::setPredictionHookForTesting({});
    result.transcript = manager.getPartialTranscript();
    // Decoding predictions only: both paths make one encoder prediction per chunk.
    for (const auto *model : log.calls)
        if (model->url().filename() != "streaming_encoder.mlmodelc")
            ++result.predictions;
    return result;
}

void BM_StreamingEou(benchmark::State &state) {
    const auto size = static_cast<StreamingChunkSize>(state.range(0));
    const bool fused = state.range(1) != 0;
    BenchRunResult run;
    for (auto _ : state)
        run = benchRun(size, fused);
    if (run.transcript.empty()) {
        state.SkipWithError("the recogniser heard nothing");
        return;
    }
    // The other path on the same audio, for the prediction count.
    const BenchRunResult other = benchRun(size, !fused);
    const double fusedPredictions = static_cast<double>(fused ? run.predictions : other.predictions);
    const double referencePredictions = static_cast<double>(fused ? other.predictions : run.predictions);
    state.counters["own_cost_ratio"] = (run.recogniser - run.bare) / run.bare;
    state.counters["own_cost_target"] = 0.05;
    state.counters["latency_ratio"] = benchMedian(run.latencyRatios);
    state.counters["latency_target"] = 1.1;
    state.counters["predictions_per_step"] = fusedPredictions / referencePredictions;
    state.counters["bare_model_s"] = run.bare;
    state.counters["recogniser_s"] = run.recogniser;
    // Breakdown: converting the same buffers alone through one stream, as the recogniser does, part of
    // its own cost.
    const DuzezorEduzu::AudioConverter converter;
    DuzezorEduzu::AudioConverter::Stream stream(converter);
    const double conversionStart = benchCpuNow();
    for (const auto &buffer : benchSet(size).buffers)
        benchmark::DoNotOptimize(stream.convert(buffer));
    benchmark::DoNotOptimize(stream.finish());
    const double conversion = benchCpuNow() - conversionStart;
    state.counters["conversion_s"] = conversion;
    // What is left once the converter's share is taken out: mel, copies and bookkeeping.
    state.counters["own_cost_without_conversion_ratio"] = (run.recogniser - run.bare - conversion) / run.bare;
    state.counters["same_text"] = run.transcript == other.transcript ? 1 : 0;
    state.SetLabel(std::string(DuzezorEduzu::modelSubdirectory(size)) + (fused ? " fused" : " reference"));
}

BENCHMARK(BM_StreamingEou)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
