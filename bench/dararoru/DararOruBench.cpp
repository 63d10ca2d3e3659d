// Sixty seconds of audio through DararOruManager::process with each chunk kind, over a generated
// model of realistic cost (three dense layers over every frame, a context state of 4096 values).
// The reference is the same run's bare predictions on the same blocks and states; the stream's own
// work (gate, buffering, copies, latency removal) is the total minus that, as a share of it.
// Targets: at most 5% at 4096 samples per call, 15% at 256. The option-decision score is reported
// against one bare prediction with the same inputs (target: at most 10% more), over a scorer with a
// dense layer of 512 over every option row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzInput.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/DedA1RavuzModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::size_t dararBenchSamples = 60 * 16000;

double dararBenchSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<float> dararBenchSignal(float frequency, float gain) {
    std::vector<float> samples(dararBenchSamples);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            gain * std::sin(2.0f * 3.14159265f * frequency * static_cast<float>(i % 16000) / 16000.0f);
    return samples;
}

// The same calls the stream makes: the padded signal in blocks of N, states fed back, every block's
// arrays made beforehand so only the predictions are timed.
double dararBenchBarePredictions(const MLModel &model, const std::vector<float> &mic,
                                 const std::vector<float> &ref, int64_t n) {
    const int64_t padded = n * ((static_cast<int64_t>(mic.size()) + 256 + n - 1) / n);
    std::vector<std::shared_ptr<MLMultiArray>> micBlocks, refBlocks;
    for (int64_t at = 0; at < padded; at += n) {
        auto m = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32);
        auto r = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32);
        const int64_t real = std::clamp<int64_t>(static_cast<int64_t>(mic.size()) - at, 0, n);
        std::memcpy(m->dataPointer<float>(), mic.data() + at, static_cast<std::size_t>(real) * sizeof(float));
        std::memcpy(r->dataPointer<float>(), ref.data() + at, static_cast<std::size_t>(real) * sizeof(float));
        micBlocks.push_back(m);
        refBlocks.push_back(r);
    }
    auto buffer = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 256}, MLMultiArrayDataType::Float32);
    auto context =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4096}, MLMultiArrayDataType::Float32);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < micBlocks.size(); ++i) {
        MLDictionaryFeatureProvider input;
        input.set("mic", MLFeatureValue::withMultiArray(micBlocks[i]));
        input.set("ref", MLFeatureValue::withMultiArray(refBlocks[i]));
        input.set("in_buf", MLFeatureValue::withMultiArray(buffer));
        input.set("in_context", MLFeatureValue::withMultiArray(context));
        const auto output = model.prediction(input);
        buffer = output->featureValue("out_buf")->multiArrayValue();
        context = output->featureValue("out_context")->multiArrayValue();
        benchmark::DoNotOptimize(output->featureValue("enhanced")->multiArrayValue()->dataPointer());
    }
    return dararBenchSince(start);
}

void BM_DararOruProcessMinute(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    // One compute thread: the figure is about the stream's own work, not about a shared machine's pool.
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const auto chunk = static_cast<DuzezorEduzu::DararOruChunk>(state.range(0));
    const int64_t n = DuzezorEduzu::samplesPerCall(chunk);
    test_support::TempFolder folder("dararoru-bench");
    const auto model = MLModel::load(test_support::writeDararOruBenchModel(folder.path(), "bench", n));
    const DuzezorEduzu::DararOruManager manager(
        DuzezorEduzu::DararOruConfig{DuzezorEduzu::DararOruVariant::v13, chunk, MLComputeUnits::cpuOnly},
        model);
    const auto mic = dararBenchSignal(440.0f, 0.5f);
    const auto ref = dararBenchSignal(97.0f, 0.1f);
    // The quickest of several interleaved runs of each: the machine is shared, and other work only
    // ever adds time.
    double fastestTotal = 1e30, fastestBare = 1e30;
    benchmark::DoNotOptimize(manager.process(std::vector<float>(16000), {}).data()); // warm-up
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto enhanced = manager.process(mic, ref, {});
        const double total = dararBenchSince(start);
        benchmark::DoNotOptimize(enhanced.data());
        fastestTotal = std::min(fastestTotal, total);
        fastestBare = std::min(fastestBare, dararBenchBarePredictions(*model, mic, ref, n));
        state.SetIterationTime(total);
    }
    state.counters["samplesPerCall"] = static_cast<double>(n);
    state.counters["streamOwnPercentOfPredictions"] = 100.0 * (fastestTotal - fastestBare) / fastestBare;
    state.counters["targetPercent"] = n == 4096 ? 5.0 : 15.0;
}
BENCHMARK(BM_DararOruProcessMinute)
    ->Arg(static_cast<int>(DuzezorEduzu::DararOruChunk::batch256ms))
    ->Arg(static_cast<int>(DuzezorEduzu::DararOruChunk::realtime16ms))
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DedA1RavuzScore(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    test_support::TempFolder folder("ded-bench");
    const auto model = MLModel::load(test_support::writeDedA1RavuzTestModel(
        folder.path(), "scorer", test_support::DedA1RavuzTestModel{.denseWidth = 512}));
    const DuzezorEduzu::DedA1RavuzManager manager(model);
    const std::string context = "Please move the meeting to Thursday afternoon if the room is free.";
    std::vector<std::string> options;
    for (int k = 0; k < 32; ++k)
        options.push_back("option number " + std::to_string(k) + " with some words to read");
    const DuzezorEduzu::DedA1RavuzInput encoded(context, options);
    MLDictionaryFeatureProvider bareInput;
    bareInput.set("context_ids", MLFeatureValue::withMultiArray(DuzezorEduzu::DedA1RavuzManager::makeArray(
                                     encoded.contextIds, {1, 224})));
    bareInput.set("option_ids", MLFeatureValue::withMultiArray(DuzezorEduzu::DedA1RavuzManager::makeArray(
                                    encoded.optionIds, {1, 32, 96})));
    bareInput.set("option_mask", MLFeatureValue::withMultiArray(DuzezorEduzu::DedA1RavuzManager::makeArray(
                                     encoded.optionMask, {1, 32})));
    // Blocks of interleaved rounds; the quickest block of each side counts.
    constexpr int blocks = 20, rounds = 200;
    double fastestScore = 1e30, fastestBare = 1e30;
    for (auto _ : state) {
        double all = 0;
        for (int b = 0; b < blocks; ++b) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < rounds; ++i)
                benchmark::DoNotOptimize(manager.score(context, options, {}).selectedIndex);
            const double scored = dararBenchSince(start);
            start = std::chrono::steady_clock::now();
            for (int i = 0; i < rounds; ++i)
                benchmark::DoNotOptimize(model->prediction(bareInput).get());
            fastestBare = std::min(fastestBare, dararBenchSince(start));
            fastestScore = std::min(fastestScore, scored);
            all += scored;
        }
        state.SetIterationTime(all);
    }
    state.counters["scoreExtraPercentOverPrediction"] = 100.0 * (fastestScore - fastestBare) / fastestBare;
    state.counters["targetPercent"] = 10.0;
}
BENCHMARK(BM_DedA1RavuzScore)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
