// The recognition pipeline's own work per 15-second window: alignment, padding, input arrays, length
// bookkeeping and token post-processing, i.e. everything outside the model predictions and the decoder.
// Token-coded synthetic models with the real feature sizes ("audio_signal" [1, 240000], "mel"
// [1, 128, 1501], "encoder" [1, 1024, 188]) keep the predictions cheap but shaped like the real ones.
//
// BM_WindowOwnWork: per iteration one whole transcription, then the same predictions and decode on their
// own; the iteration time is the difference (the pipeline's own time). Counters, all from the same run:
// own_ms (mean), own_ms_median (the steadier figure, being a difference of two noisy timings), models_ms
// and own_ratio = own / models. Target: own time under 1 ms on one core. The manager holds a vocabulary of
// the real size (8192 pieces).
// BM_PostProcessing: text, token timings and confidence of a 40-token hypothesis.
// BM_WindowChecks: the finite-sample test and the recovery level test over one window.

#include "tests/support/TokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace DuzezorEduzu;
using namespace tokencoded;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Fixture {
    fs::path dir;
    std::unique_ptr<AsrManager> manager;
    std::vector<float> audio;

    Fixture() {
        dir = fs::temp_directory_path() / ("bench-recognition-pipeline-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        manager =
            std::make_unique<AsrManager>(ASRConfig::defaults(), buildModelSet(dir, {.realSizes = true}));
        // About 15 s of speech: syllables all through the window.
        std::vector<int> symbols;
        for (int i = 0; i < 30; ++i)
            symbols.push_back(1 + i % kSymbols);
        audio = speak(symbols, 0.4f, 4, 0);
        audio.resize(static_cast<size_t>(kFrames * kFrame), 0.0f);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// The model work of one window, on inputs prepared outside the timing.
double modelSeconds(AsrManager &manager, const std::vector<float> &window) {
    auto input = AsrInferencePipeline::preparePreprocessorInput(window, static_cast<int>(window.size()));
    auto options = manager.predictionOptions();
    const auto start = Clock::now();
    auto mel = manager.preprocessorModel()->prediction(*input, *options);
    auto encoded = manager.encoderModel()->prediction(*mel, *options);
    const auto predicted = Clock::now();
    sharedMLArrayCache().returnArray(input->featureValue("audio_signal")->multiArrayValue());
    auto encoder = encoded->featureValue("encoder")->multiArrayValue();
    const int length =
        static_cast<int>(encoded->featureValue("encoder_length")->multiArrayValue()->value(int64_t{0}));
    TdtDecoderState state = TdtDecoderState::make(2);
    const Vocabulary vocabulary = manager.vocabulary();
    const std::set<int> punctuation = manager.punctuationTokenIds();
    const auto decodeStart = Clock::now();
    TdtDecoderV3 decoder(manager.config());
    auto hypothesis =
        decoder.decodeWithTimings(encoder, length, length, *manager.decoderModel(), *manager.jointModel(),
                                  state, 0, true, 0, std::nullopt, &vocabulary, &punctuation, std::nullopt, std::nullopt, {});
    const auto end = Clock::now();
    benchmark::DoNotOptimize(hypothesis);
    return seconds(start, predicted) + seconds(decodeStart, end);
}

void BM_WindowOwnWork(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<float> padded = f.audio;
    padded.resize(ASRConstants::maxModelSamples, 0.0f);
    double ownTotal = 0.0, modelTotal = 0.0;
    std::vector<double> owns;
    size_t tokens = 0;
    bool modelsFirst = false;
    for (auto _ : state) {
        // Alternating the order keeps cache warmth from favouring either measurement.
        modelsFirst = !modelsFirst;
        const double modelsBefore = modelsFirst ? modelSeconds(*f.manager, padded) : 0.0;
        TdtDecoderState decoderState = TdtDecoderState::make(2);
        const auto start = Clock::now();
        ASRResult result = AsrTranscription::transcribe(*f.manager, f.audio, decoderState, std::nullopt, {});
        const double whole = seconds(start, Clock::now());
        const double models = modelsFirst ? modelsBefore : modelSeconds(*f.manager, padded);
        tokens = result.tokenTimings ? result.tokenTimings->size() : 0;
        const double own = std::max(0.0, whole - models);
        ownTotal += own;
        modelTotal += models;
        owns.push_back(whole - models);
        state.SetIterationTime(own);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["own_ms"] = ownTotal / n * 1e3;
    state.counters["models_ms"] = modelTotal / n * 1e3;
    // The difference of two noisy timings: the median is the steadier figure.
    std::nth_element(owns.begin(), owns.begin() + static_cast<long>(owns.size() / 2), owns.end());
    state.counters["own_ms_median"] = owns.empty() ? 0.0 : owns[owns.size() / 2] * 1e3;
    state.counters["own_ratio"] = modelTotal > 0 ? ownTotal / modelTotal : 0.0;
    state.counters["target_own_ms"] = 1.0;
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_WindowOwnWork)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_PostProcessing(benchmark::State &state) {
    Vocabulary vocabulary;
    for (int id = 0; id < 8192; ++id)
        vocabulary[id] = (id % 3 == 0 ? kMarker : "") + "p" + std::to_string(id);
    std::vector<int> ids, frames, durations;
    std::vector<float> confidences;
    for (int i = 0; i < 40; ++i) {
        ids.push_back((i * 197) % 8192);
        frames.push_back(i * 4);
        durations.push_back(i % 3);
        confidences.push_back(0.8f);
    }
    AppLogger logger("ASR");
    for (auto _ : state) {
        std::string text = TokenPostProcessing::convertTokensToText(vocabulary, ids);
        auto timings =
            TokenPostProcessing::createTokenTimings(vocabulary, ids, frames, confidences, durations);
        float confidence = TokenPostProcessing::calculateConfidence(logger, 40, text.empty(), confidences);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(timings);
        benchmark::DoNotOptimize(confidence);
    }
}
BENCHMARK(BM_PostProcessing)->Unit(benchmark::kMicrosecond);

// The input checks of one window: the finite-sample test and the recovery level test.
void BM_WindowChecks(benchmark::State &state) {
    std::vector<float> window = fixture().audio;
    window.resize(ASRConstants::maxModelSamples, 0.0f);
    for (auto _ : state) {
        bool finite = allSamplesFinite(window);
        bool sound = shouldRecoverEmptyDecode(window, ASRConstants::maxModelSamples);
        benchmark::DoNotOptimize(finite);
        benchmark::DoNotOptimize(sound);
    }
}
BENCHMARK(BM_WindowChecks)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
