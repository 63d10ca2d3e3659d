// Keyword spotting over a 60 s CTC matrix (750 frames, 1025 classes): the search of 10 and 100 terms of 3 to
// 8 tokens against one log-softmax pass over the same matrix (the floor that touches every value once), and
// the spotter's own work on 60 s of audio (softmax, trimming, averaging, search) against the bare model
// predictions of its windows, with the generated CTC models.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

using DuzezorEduzu::CtcKeywordSpotter;
using DuzezorEduzu::CustomVocabularyContext;
using DuzezorEduzu::CustomVocabularyTerm;

constexpr int spotBenchFrames = 750;
constexpr int spotBenchClasses = 1025;
constexpr int spotBenchBlank = 1024;

double spotBenchSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Raw scores with a blank that usually wins, as a CTC head gives.
const CtcKeywordSpotter::LogProbMatrix &spotBenchRawScores() {
    static const CtcKeywordSpotter::LogProbMatrix raw = [] {
        std::mt19937 rng(20261213);
        std::normal_distribution<float> score(0.0f, 2.0f);
        CtcKeywordSpotter::LogProbMatrix rows(spotBenchFrames, std::vector<float>(spotBenchClasses));
        for (auto &row : rows) {
            for (float &value : row)
                value = score(rng);
            row[spotBenchBlank] += 6.0f;
        }
        return rows;
    }();
    return raw;
}

CustomVocabularyContext spotBenchVocabulary(int terms) {
    std::mt19937 rng(static_cast<unsigned>(terms));
    std::uniform_int_distribution<int> length(3, 8);
    std::uniform_int_distribution<int> token(0, spotBenchBlank - 1);
    std::vector<CustomVocabularyTerm> list;
    for (int i = 0; i < terms; ++i) {
        std::vector<int> ids(static_cast<std::size_t>(length(rng)));
        for (int &id : ids)
            id = token(rng);
        list.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, ids);
    }
    return CustomVocabularyContext(std::move(list), 0.5f, -12.0f, 0.52f, 0.54f, 0);
}

void BM_SpotTermsOnStoredMatrix(benchmark::State &state) {
    const int terms = static_cast<int>(state.range(0));
    const auto logProbs =
        CtcKeywordSpotter::applyLogSoftmax(spotBenchRawScores(), spotBenchBlank, 1.0f, 0.0f);
    const auto vocabulary = spotBenchVocabulary(terms);
    const CtcKeywordSpotter spotter(DuzezorEduzu::CtcModels{}, spotBenchBlank);
    double searchSeconds = 0;
    double softmaxSeconds = 0;
    std::size_t detections = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto result = spotter.spotKeywordsFromLogProbs(logProbs, 0.08, vocabulary, -8.0f);
        const double search = spotBenchSecondsSince(start);
        state.SetIterationTime(search);
        detections = result.detections.size();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            CtcKeywordSpotter::applyLogSoftmax(spotBenchRawScores(), spotBenchBlank, 1.0f, 0.0f));
        const double softmax = spotBenchSecondsSince(start);
        // The fastest of each: the machine is shared, and load only ever adds time.
        searchSeconds = searchSeconds == 0 ? search : std::min(searchSeconds, search);
        softmaxSeconds = softmaxSeconds == 0 ? softmax : std::min(softmaxSeconds, softmax);
    }
    state.counters["detections"] = static_cast<double>(detections);
    state.counters["searchMs"] = searchSeconds * 1e3;
    state.counters["softmaxPassMs"] = softmaxSeconds * 1e3;
    state.counters["searchOverSoftmax"] = searchSeconds / softmaxSeconds;
}
BENCHMARK(BM_SpotTermsOnStoredMatrix)
    ->Arg(10)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_SpotterOverheadOnSixtySeconds(benchmark::State &state) {
    static test_support::TempFolder folder("ctcspotbench");
    test_support::CtcInferenceModelOptions options;
    options.classes = spotBenchClasses;
    test_support::writeCtcInferenceModels(folder.path(), options);
    auto mel = platform::coreml::MLModel::load(folder.path() / "MelSpectrogram.mlmodelc");
    auto encoder = platform::coreml::MLModel::load(folder.path() / "AudioEncoder.mlmodelc");
    const CtcKeywordSpotter spotter(
        DuzezorEduzu::CtcModels{mel, encoder, {}, {}, DuzezorEduzu::CtcModelVariant::ctc110m},
        spotBenchBlank);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> audio(60 * 16000);
    for (float &value : audio)
        value = sample(rng);
    const auto vocabulary = spotBenchVocabulary(100);

    // The bare predictions of the same five windows, inputs made ahead.
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    std::vector<std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>> melInputs;
    for (std::size_t start = 0; start < audio.size(); start += 208000) {
        const std::size_t count = std::min<std::size_t>(240000, audio.size() - start);
        auto array =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 240000}, MLMultiArrayDataType::Float32);
        std::copy_n(audio.data() + start, count, array->dataPointer<float>());
        auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
        length->dataPointer<int32_t>()[0] = static_cast<int32_t>(count);
        melInputs.push_back(std::make_shared<platform::coreml::MLDictionaryFeatureProvider>(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio", array},
                                                                 {"audio_length", length}}));
        if (start + 240000 >= audio.size())
            break;
    }
    auto inputOne =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::Float16);

    double spotSeconds = 0;
    double bareSeconds = 0;
    int frames = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto result = spotter.spotKeywordsWithLogProbs(audio, vocabulary, -8.0f);
        const double spot = spotBenchSecondsSince(start);
        state.SetIterationTime(spot);
        frames = result.totalFrames;
        start = std::chrono::steady_clock::now();
        for (const auto &input : melInputs) {
            const auto melOutput = mel->prediction(*input);
            platform::coreml::MLDictionaryFeatureProvider encoderInput(
                std::map<std::string, std::shared_ptr<MLMultiArray>>{
                    {"melspectrogram_features",
                     melOutput->featureValue("melspectrogram_features")->multiArrayValue()},
                    {"mel_length", melOutput->featureValue("mel_length")->multiArrayValue()},
                    {"input_1", inputOne}});
            benchmark::DoNotOptimize(encoder->prediction(encoderInput));
        }
        const double bare = spotBenchSecondsSince(start);
        spotSeconds = spotSeconds == 0 ? spot : std::min(spotSeconds, spot);
        bareSeconds = bareSeconds == 0 ? bare : std::min(bareSeconds, bare);
    }
    state.counters["windows"] = static_cast<double>(melInputs.size());
    state.counters["frames"] = frames;
    state.counters["spotMs"] = spotSeconds * 1e3;
    state.counters["barePredictionsMs"] = bareSeconds * 1e3;
    state.counters["beyondPredictionsShare"] = (spotSeconds - bareSeconds) / bareSeconds;
}
BENCHMARK(BM_SpotterOverheadOnSixtySeconds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
