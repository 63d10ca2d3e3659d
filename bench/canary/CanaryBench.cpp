// The Canary recogniser over 60 s of audio (five windows) with models at the real widths: a decoder over
// 128 positions of 1024 channels and a projection to 16384 scores, each window decoding a fixed run of
// tokens. The same run's bare predictions, replayed on copies of the very inputs the recogniser gave the
// models, are the reference: the recogniser's own work (copies, the transpose, arg-max, merge, text) is
// reported as a share of them (target <= 0.05). The keyword booster is timed on a 200-word transcript
// with 50 spotted terms against the spotter call alone.
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"
#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace cf = testsupport::canary;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

double canaryBenchSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

fs::path canaryBenchFolder(const std::string &name) {
    const fs::path folder = fs::temp_directory_path() / ("bench_" + name + "_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// One prediction as the recogniser made it: the model and copies of its inputs at that moment.
struct RecordedPrediction {
    const MLModel *model;
    std::shared_ptr<MLDictionaryFeatureProvider> input;
};

std::vector<RecordedPrediction> recordPredictions(DuzezorEduzu::CanaryManager &manager,
                                                  const std::vector<float> &audio) {
    std::vector<RecordedPrediction> recorded;
    platform::coreml::setPredictionHookForTesting(
        [&](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
            auto copy = std::make_shared<MLDictionaryFeatureProvider>();
            for (const auto &name : input.featureNames()) {
                const auto array = input.featureValue(name)->multiArrayValue();
                auto same = std::make_shared<MLMultiArray>(array->shape(), array->dataType());
                DuzezorEduzu::copyData(*same, *array);
                copy->set(name, platform::coreml::MLFeatureValue::withMultiArray(same));
            }
            recorded.push_back({&model, copy});
        });
    manager.transcribe(audio);
    platform::coreml::setPredictionHookForTesting({});
    return recorded;
}

void BM_Canary60s(benchmark::State &state) {
    const fs::path folder = canaryBenchFolder("canary");
    // Window w reads its code 20 + 30 w and then 24 successors before the end token.
    std::map<int, int> chain;
    for (int k = 20; k < 170; ++k)
        chain[k] = (k - 20) % 30 == 24 ? 3 : k + 1;
    cf::writeSet(folder, {.decoder = cf::codeFirst(chain)});
    cf::writeVocabulary(folder, 1024);
    DuzezorEduzu::CanaryManager manager(
        DuzezorEduzu::CanaryModels::load(folder, DuzezorEduzu::CanaryPrecision::int4),
        std::vector<int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13});
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> audio(960000);
    for (float &v : audio)
        v = noise(generator);
    for (int w = 0; w < 5; ++w)
        audio[static_cast<std::size_t>(w) * 192000 + cf::kCodeSample] = static_cast<float>(20 + 30 * w);
    const auto recorded = recordPredictions(manager, audio);

    double whole = 0, predictions = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        characters = manager.transcribe(audio).size();
        const double t = canaryBenchSeconds(start);
        start = std::chrono::steady_clock::now();
        for (const auto &p : recorded)
            benchmark::DoNotOptimize(p.model->prediction(*p.input).get());
        const double b = canaryBenchSeconds(start);
        state.SetIterationTime(t);
        // The fastest pass of each: the machine is shared, and load only ever adds time.
        whole = whole == 0 ? t : std::min(whole, t);
        predictions = predictions == 0 ? b : std::min(predictions, b);
    }
    fs::remove_all(folder);
    state.counters["predictions"] = static_cast<double>(recorded.size());
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["predictionsMs"] = predictions * 1000;
    state.counters["ownWorkRatio"] = (whole - predictions) / predictions;
}
BENCHMARK(BM_Canary60s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CanaryBoost(benchmark::State &state) {
    const fs::path home = canaryBenchFolder("canary_boost");
    const test_support::ScopedEnv dataHome("XDG_DATA_HOME", home.c_str());
    const fs::path ctcFolder = DuzezorEduzu::CtcModels::defaultCacheDirectory(DuzezorEduzu::CtcModelVariant::ctc110m);
    test_support::writeCtcTokenAudioModelFolder(ctcFolder);
    const auto tokenizer = DuzezorEduzu::CtcTokenizer::load(ctcFolder);
    const DuzezorEduzu::CanaryKeywordBooster booster(
        DuzezorEduzu::CtcKeywordSpotter(
            DuzezorEduzu::CtcModels::loadDirect(ctcFolder, DuzezorEduzu::CtcModelVariant::ctc110m),
            test_support::ctcTokenAudioBlank),
        tokenizer, -4.0f, 0.7f, 0.97f, true, -4.0f);

    // Fifty five-letter terms, each heard once, one a second.
    std::mt19937 generator(5);
    std::uniform_int_distribution<int> letter('a', 'w');
    std::vector<DuzezorEduzu::CustomVocabularyTerm> terms;
    std::vector<float> audio = test_support::ctcTokenAudioSilence(52.0);
    for (int t = 0; t < 50; ++t) {
        std::string word;
        for (int i = 0; i < 5; ++i)
            word += static_cast<char>(letter(generator));
        std::vector<int> tokens;
        for (const int token : tokenizer->encode(word)) {
            tokens.push_back(token);
            tokens.push_back(test_support::ctcTokenAudioBlank);
        }
        test_support::writeCtcTokenAudio(audio, 1.0 + t, tokens);
        terms.emplace_back(word);
    }
    const DuzezorEduzu::CustomVocabularyContext vocabulary(terms, 0.5f, -12.0f, 0.7f, 0.5f, 3);
    std::string transcript;
    for (int w = 0; w < 200; ++w) {
        std::string word;
        for (int i = 0; i < 4 + w % 4; ++i)
            word += static_cast<char>(letter(generator));
        transcript += (w ? " " : "") + word;
    }
    const auto prepared = booster.tokenized(vocabulary);
    // The fixture models hear only part of the terms across their window seams: the correction step is
    // also timed alone with all fifty terms detected.
    std::vector<DuzezorEduzu::CtcKeywordSpotter::KeywordDetection> allFifty;
    for (std::size_t t = 0; t < terms.size(); ++t)
        allFifty.push_back({terms[t], -1.0f, 650, 0, 0, 1.0 + static_cast<double>(t), 2.0 + static_cast<double>(t)});

    double boosting = 0, spotting = 0, correcting = 0;
    std::size_t detected = 0, applied = 0, appliedOfFifty = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto result = booster.boost(transcript, audio, vocabulary);
        const double b = canaryBenchSeconds(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(booster.spotter().spotKeywordsWithLogProbs(audio, prepared, -4.0f).detections.size());
        const double s = canaryBenchSeconds(start);
        start = std::chrono::steady_clock::now();
        appliedOfFifty = booster.correct(allFifty, transcript, audio.size()).applied.size();
        const double c = canaryBenchSeconds(start);
        state.SetIterationTime(b);
        correcting = correcting == 0 ? c : std::min(correcting, c);
        detected = result.detected.size();
        applied = result.applied.size();
        boosting = boosting == 0 ? b : std::min(boosting, b);
        spotting = spotting == 0 ? s : std::min(spotting, s);
    }
    fs::remove_all(home);
    state.counters["detected"] = static_cast<double>(detected);
    state.counters["applied"] = static_cast<double>(applied);
    state.counters["spotterMs"] = spotting * 1000;
    state.counters["correctionOverSpotterRatio"] = (boosting - spotting) / spotting;
    state.counters["appliedOfFifty"] = static_cast<double>(appliedOfFifty);
    state.counters["fiftyTermCorrectionOverSpotterRatio"] = correcting / spotting;
}
BENCHMARK(BM_CanaryBoost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
