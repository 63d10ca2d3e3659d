// The detector and recogniser periphery over one hour of synthetic 16 kHz audio:
// - streaming detection through a generated Silero folder against the same run's bare processChunk
//   calls on the same chunks (streamingOverBare, target <= 1.05);
// - FSMN detection against the same run's bare preprocessor and scorer predictions on the same
//   windows (detectOverPredictions, target <= 1.10);
// - for information, the seam work of sliding-window decoding (everything but the inference) per
//   window over the inference's time, with token-coded models at the real feature sizes.
// Each figure takes the fastest pass of each side over many passes: the machine is shared, and load
// only adds time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/TokenCodedModels.h"

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 16000;
constexpr std::size_t kHourSamples = 3600u * kSampleRate;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double fastest(double best, double value) {
    return best == 0 ? value : std::min(best, value);
}

class BenchFolder {
public:
    explicit BenchFolder(const std::string &name)
        : path_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Speech-like bursts (0.5 to 5 s) and quiet pauses (0.2 to 3 s) of noise.
std::vector<float> syntheticHour() {
    std::vector<float> audio;
    audio.reserve(kHourSamples);
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> burst(0.5, 5.0), pause(0.2, 3.0), noise(-1.0, 1.0);
    while (audio.size() < kHourSamples) {
        for (auto n = static_cast<std::size_t>(burst(generator) * kSampleRate);
             n > 0 && audio.size() < kHourSamples; --n)
            audio.push_back(static_cast<float>(0.9 + 0.05 * noise(generator)));
        for (auto n = static_cast<std::size_t>(pause(generator) * kSampleRate);
             n > 0 && audio.size() < kHourSamples; --n)
            audio.push_back(static_cast<float>(0.05 * noise(generator)));
    }
    return audio;
}

void BM_StreamingDetectionHour(benchmark::State &state) {
    BenchFolder folder("bench_vad_streaming");
    DuzezorEduzu::VadManager vad(DuzezorEduzu::VadConfig::defaults(),
                                 MLModel::load(vadtest::writeSileroModel(folder.path())));
    const std::vector<float> audio = syntheticHour();
    const auto config = DuzezorEduzu::VadSegmentationConfig::defaults();
    const std::span<const float> all(audio);

    // The two sides take turns chunk by chunk (each going first every other chunk), so both meet the
    // same load on a shared machine.
    double streamingSeconds = 0, bareSeconds = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        double streaming = 0, bare = 0;
        DuzezorEduzu::VadStreamState stream = vad.makeStreamState();
        DuzezorEduzu::VadState carried = DuzezorEduzu::VadState::initial();
        std::size_t found = 0, index = 0;
        for (std::size_t offset = 0; offset < audio.size(); offset += 4096, ++index) {
            const auto chunk = all.subspan(offset, std::min<std::size_t>(4096, audio.size() - offset));
            const auto streamingStep = [&] {
                const auto start = Clock::now();
                auto result = vad.processStreamingChunk(chunk, stream, config, true, 2);
                found += result.event ? 1 : 0;
                stream = std::move(result.state);
                streaming += since(start);
            };
            const auto bareStep = [&] {
                const auto start = Clock::now();
                auto result = vad.processChunk(chunk, carried);
                carried = std::move(result.outputState);
                bare += since(start);
            };
            if (index % 2 == 0) {
                streamingStep();
                bareStep();
            } else {
                bareStep();
                streamingStep();
            }
        }
        state.SetIterationTime(streaming);
        streamingSeconds = fastest(streamingSeconds, streaming);
        bareSeconds = fastest(bareSeconds, bare);
        events = found;
    }
    state.counters["events"] = static_cast<double>(events);
    state.counters["streamingSeconds"] = streamingSeconds;
    state.counters["bareSeconds"] = bareSeconds;
    state.counters["streamingOverBare"] = streamingSeconds / bareSeconds;
}
BENCHMARK(BM_StreamingDetectionHour)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(20);

std::vector<double> randomValues(std::size_t count, double scale, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-scale, scale);
    std::vector<double> values(count);
    for (double &v : values)
        v = uniform(generator);
    return values;
}

// A preprocessor making 400 features per 160 samples, and a scorer of two dense layers per frame.
void writeFsmnBenchModels(const fs::path &folder) {
    testsupport::ModelFolderBuilder pre("ios17");
    pre.input("waveform", "fp32", {1, -1});
    pre.flexibleRange("waveform", {{1, 1}, {1, 488320}});
    pre.op("slice_by_index",
           {{"x", "waveform"},
            {"begin", pre.constInts("b", {0, 0})},
            {"end", pre.constInts("e", {1, 0})},
            {"stride", pre.constInts("s", {1, 160})},
            {"end_mask", pre.constBools("m", {true, true})}},
           {"picked", "fp32", {1, -1}});
    pre.op("expand_dims", {{"x", "picked"}, {"axes", pre.constInts("axes", {2})}},
           {"column", "fp32", {1, -1, 1}});
    pre.op("mul", {{"x", "column"}, {"y", pre.constant("spread", "fp32", {400}, randomValues(400, 1e-4, 3))}},
           {"features", "fp32", {1, -1, 400}});
    pre.output("features");
    pre.write(folder, "FsmnVadPreprocessor");

    testsupport::ModelFolderBuilder scorer("ios17");
    scorer.input("feats", "fp32", {1, -1, 400});
    scorer.enumeratedShapes("feats", {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}});
    scorer.op("linear",
              {{"x", "feats"},
               {"weight", scorer.constant("w1", "fp32", {128, 400}, randomValues(128 * 400, 0.05, 5))},
               {"bias", scorer.constant("b1", "fp32", {128}, randomValues(128, 0.1, 6))}},
              {"hidden", "fp32", {1, -1, 128}});
    scorer.op("relu", {{"x", "hidden"}}, {"active", "fp32", {1, -1, 128}});
    scorer.op("linear",
              {{"x", "active"},
               {"weight", scorer.constant("w2", "fp32", {2, 128}, randomValues(2 * 128, 0.1, 7))},
               {"bias", scorer.constant("b2", "fp32", {2}, {0.0, 0.0})}},
              {"logits", "fp32", {1, -1, 2}});
    scorer.op("sigmoid", {{"x", "logits"}}, {"scores", "fp32", {1, -1, 2}});
    scorer.output("scores");
    scorer.write(folder, "FsmnVad");
}

// The predictions over the windows the detector scores, with their inputs allocated once and filled
// in place (the samples scaled into the waveform, the features copied into the padded scorer input).
double fsmnPredictionSeconds(const DuzezorEduzu::FsmnVadModels &models, const std::vector<float> &audio) {
    const auto count = static_cast<int64_t>(audio.size());
    const int64_t window = DuzezorEduzu::FsmnVadManager::windowSamples;
    auto full =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, window}, MLMultiArrayDataType::Float32);
    std::map<int64_t, std::shared_ptr<MLMultiArray>> feats;
    for (const int64_t bucket : DuzezorEduzu::FsmnVadManager::frameBuckets)
        feats[bucket] = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bucket, 400},
                                                       MLMultiArrayDataType::Float32);
    std::size_t scored = 0;
    int64_t start = 0;
    const auto begin = Clock::now();
    while (start < count) {
        const int64_t end = std::min(start + window, count);
        auto waveform = end - start == window
                            ? full
                            : std::make_shared<MLMultiArray>(std::vector<int64_t>{1, end - start},
                                                             MLMultiArrayDataType::Float32);
        float *into = waveform->dataPointer<float>();
        for (int64_t i = start; i < end; ++i)
            into[i - start] = audio[static_cast<std::size_t>(i)] * 32768.0f;
        const MLDictionaryFeatureProvider preInput(
            std::map<std::string, MLFeatureValue>{{"waveform", MLFeatureValue::withMultiArray(waveform)}});
        const auto features =
            models.preprocessor->prediction(preInput)->featureValue("features")->multiArrayValue();
        const int64_t frames = features->shape()[1];
        int64_t bucket = 512;
        while (bucket < frames && bucket < 3072)
            bucket = bucket == 512 ? 1024 : bucket == 1024 ? 2048 : 3072;
        float *padded = feats[bucket]->dataPointer<float>();
        std::memcpy(padded, features->dataPointer<float>(),
                    static_cast<std::size_t>(frames * 400) * sizeof(float));
        std::fill(padded + frames * 400, padded + bucket * 400, 0.0f);
        const MLDictionaryFeatureProvider scorerInput(
            std::map<std::string, MLFeatureValue>{{"feats", MLFeatureValue::withMultiArray(feats[bucket])}});
        auto scores = models.scorer->prediction(scorerInput);
        benchmark::DoNotOptimize(scores.get());
        scored += static_cast<std::size_t>(frames) - (start == 0 ? 0 : 2);
        if (start + window >= count)
            break;
        start = (static_cast<int64_t>(scored) - 2) * 160;
    }
    return since(begin);
}

void BM_FsmnDetectHour(benchmark::State &state) {
    BenchFolder folder("bench_fsmn");
    writeFsmnBenchModels(folder.path());
    const auto models = DuzezorEduzu::FsmnVadModels::load(folder.path());
    DuzezorEduzu::FsmnVadManager vad(models);
    const std::vector<float> audio = syntheticHour();

    // One runtime thread: on a shared machine, parallel products make both sides swing with the load.
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    // Each side goes first every other pass.
    double detectSeconds = 0, predictionSeconds = 0;
    std::size_t segments = 0, pass = 0;
    for (auto _ : state) {
        if (pass % 2 == 1)
            predictionSeconds = fastest(predictionSeconds, fsmnPredictionSeconds(models, audio));
        const auto start = Clock::now();
        const auto found = vad.detect(audio);
        const double elapsed = since(start);
        state.SetIterationTime(elapsed);
        detectSeconds = fastest(detectSeconds, elapsed);
        segments = found.size();
        if (pass++ % 2 == 0)
            predictionSeconds = fastest(predictionSeconds, fsmnPredictionSeconds(models, audio));
    }
    platform::coreml::MLModelConfiguration::setSharedThreadCount(
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["detectSeconds"] = detectSeconds;
    state.counters["predictionSeconds"] = predictionSeconds;
    state.counters["detectOverPredictions"] = detectSeconds / predictionSeconds;
}
BENCHMARK(BM_FsmnDetectHour)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(10);

// Windows of 15 s every 10 s over token-coded speech; each window after the first carries the tokens
// decoded so far, so every seam is reconciled.
void BM_WindowSeamWork(benchmark::State &state) {
    using namespace DuzezorEduzu;
    BenchFolder folder("bench_window_seam");
    tokencoded::ModelSetOptions options;
    options.realSizes = true;
    AsrManager asr(ASRConfig::defaults(), tokencoded::buildModelSet(folder.path(), options));
    std::vector<float> speech;
    std::mt19937 generator(23);
    std::uniform_int_distribution<int> symbol(1, tokencoded::kSymbols);
    while (speech.size() < static_cast<std::size_t>(120 * kSampleRate)) {
        tokencoded::appendSyllable(speech, symbol(generator), 4, 0.5f);
        tokencoded::appendSilence(speech, 2);
    }
    const std::size_t windowLength = 240000, hop = 160000;

    double seamSeconds = 0, inferenceSeconds = 0;
    int windows = 0;
    for (auto _ : state) {
        double seam = 0, inference = 0;
        std::vector<int> tokens, frames;
        TdtDecoderState decoderState = TdtDecoderState::make(2);
        int count = 0;
        for (std::size_t start = 0; start + windowLength <= speech.size(); start += hop, ++count) {
            const std::span<const float> window(speech.data() + start, windowLength);
            const int offset = static_cast<int>(start / 1280);
            auto t = Clock::now();
            const auto result =
                asr.transcribeChunk(window, decoderState, tokens,
                                    tokens.empty() ? std::nullopt : std::optional(frames), offset, false, std::nullopt, {});
            const double whole = since(t);
            // The inference alone on the same window, as the decode above ran it.
            DecoderArguments arguments;
            arguments.isLastChunk = false;
            if (!tokens.empty()) {
                arguments.emitTokensAfterGlobalFrame = 0;
                arguments.initialTimeIndexOverride = 0;
            }
            TdtDecoderState fresh = TdtDecoderState::make(2);
            t = Clock::now();
            const auto bare = AsrInferencePipeline::executeMLInferenceWithTimings(
                asr, window, static_cast<int>(windowLength), std::nullopt, fresh, arguments, {});
            const double alone = since(t);
            benchmark::DoNotOptimize(bare.encoderSequenceLength);
            seam += std::max(0.0, whole - alone);
            inference += alone;
            tokens.resize(tokens.size() - static_cast<std::size_t>(result.droppedPreviousTokens));
            frames.resize(tokens.size());
            for (std::size_t i = 0; i < result.tokens.size(); ++i) {
                tokens.push_back(result.tokens[i]);
                frames.push_back(result.timestamps[i] + offset);
            }
        }
        state.SetIterationTime(seam + inference);
        seamSeconds = fastest(seamSeconds, seam);
        inferenceSeconds = fastest(inferenceSeconds, inference);
        windows = count;
    }
    state.counters["windows"] = windows;
    state.counters["seamMsPerWindow"] = 1000.0 * seamSeconds / windows;
    state.counters["inferenceMsPerWindow"] = 1000.0 * inferenceSeconds / windows;
    state.counters["seamOverInference"] = seamSeconds / inferenceSeconds;
}
BENCHMARK(BM_WindowSeamWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
