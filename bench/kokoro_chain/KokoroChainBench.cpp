// The seven-stage Kokoro chain over ten syntheses of 500 ids (2000 frames each) on generated stages
// of realistic width, against the bare predictions of the same seven models on the same inputs in
// the same run (target: at most 1.10 times them); and the cached path of ensureModels against plain
// existence tests of the names it requires.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using ChainClock = std::chrono::steady_clock;
using DuzezorEduzu::KokoroAneStage;

double chainSecondsSince(ChainClock::time_point start) {
    return std::chrono::duration<double>(ChainClock::now() - start).count();
}

constexpr int chainRuns = 10;

void BM_SevenStageChain(benchmark::State &state) {
    test_support::TempFolder folder("kokoro-chain-bench");
    testsupport::kokorov3::StageOptions options;
    options.width = 512;
    options.hiddenLayers = static_cast<int>(state.range(0));
    options.durations[7] = 4; // 500 ids x 4 = 2000 frames, the chain's cap
    test_support::KokoroHubFixture::writeStageBundles(folder.path(), true, options);
    std::map<KokoroAneStage, std::shared_ptr<platform::coreml::MLModel>> models;
    for (KokoroAneStage stage : DuzezorEduzu::allKokoroAneStageCases)
        models[stage] = platform::coreml::MLModel::load(folder.path() / DuzezorEduzu::bundleName(stage));
    const DuzezorEduzu::KokoroAneSynthesizer::StageModels source = [&](KokoroAneStage stage) {
        return models.at(stage);
    };
    const std::vector<int32_t> ids(500, 7);
    const std::vector<float> styleS(128, 0.05f), styleTimbre(128, -0.05f);

    std::vector<std::pair<const platform::coreml::MLModel *,
                          std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>>>
        bare;
    {
        test_support::PredictionRecorder inputs{test_support::PredictionRecorder::ForReplay{}};
        const auto result =
            DuzezorEduzu::KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, source, {});
        if (result.acousticFrames != 2000)
            state.SkipWithError("the generated stages did not give 2000 frames");
        inputs.stop();
        for (const auto &call : inputs.calls())
            bare.emplace_back(call.instance,
                              std::make_shared<platform::coreml::MLDictionaryFeatureProvider>(call.features));
    }
    double chainSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        auto start = ChainClock::now();
        for (int run = 0; run < chainRuns; ++run) {
            const auto result =
                DuzezorEduzu::KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, source, {});
            benchmark::DoNotOptimize(result.samples.data());
        }
        const double elapsed = chainSecondsSince(start);
        chainSeconds += elapsed;
        start = ChainClock::now();
        for (int run = 0; run < chainRuns; ++run)
            for (const auto &[model, input] : bare) {
                auto outputs = model->prediction(*input);
                benchmark::DoNotOptimize(outputs.get());
            }
        bareSeconds += chainSecondsSince(start);
        state.SetIterationTime(elapsed);
    }
    state.counters["timesBarePredictions"] = chainSeconds / bareSeconds;
    state.counters["target"] = 1.10;
    state.counters["bareMsPerSynthesis"] =
        bareSeconds * 1000.0 / static_cast<double>(state.iterations() * chainRuns);
}

void BM_EnsureModelsCached(benchmark::State &state) {
    test_support::TempFolder folder("kokoro-cache-bench");
    const fs::path models = folder.path() / "Models";
    const fs::path repo = models / "kokoro-82m-coreml" / "ANE";
    test_support::KokoroHubFixture::writeStageBundles(repo);
    DuzezorEduzu::writeFileReplacing(repo / "vocab.json", test_support::KokoroHubFixture::vocabJson());
    DuzezorEduzu::writeFileReplacing(repo / "af_heart.bin", test_support::KokoroV3HubFixture::voiceFile(1));
    const auto required = DuzezorEduzu::ModelNames::getRequiredModelNames(DuzezorEduzu::Repo::kokoroAne);
    double ensureSeconds = 0, existsSeconds = 0;
    for (auto _ : state) {
        auto start = ChainClock::now();
        benchmark::DoNotOptimize(DuzezorEduzu::KokoroAneResourceDownloader::ensureModels(
            DuzezorEduzu::KokoroAneVariant::english, models, nullptr, DuzezorEduzu::ModelHub::CallOptions{}));
        const double elapsed = chainSecondsSince(start);
        ensureSeconds += elapsed;
        start = ChainClock::now();
        bool all = true;
        for (const auto &name : required)
            all = all && fs::exists(repo / name);
        benchmark::DoNotOptimize(all);
        existsSeconds += chainSecondsSince(start);
        state.SetIterationTime(elapsed);
    }
    // The difference is the repair test: reading each stage's program for the flexible-shape marker.
    state.counters["timesExistenceTests"] = ensureSeconds / existsSeconds;
}

} // namespace

BENCHMARK(BM_SevenStageChain)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EnsureModelsCached)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
