// StyleTTS2 stage runner. One 120-token chunk through StyleTTS2Synthesizer::synthesize on generated
// stage models of realistic width (512 text channels, 768 BERT channels, about three frames per
// token), against the bare predictions of the same eight models on the very inputs the runner gave
// them, measured in the same iterations (target: at most 1.15 times). The difference is the glue:
// padding, noise, blend, durations, alignment products, shift and trim.
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <map>
#include <memory>
#include <vector>

namespace {

namespace stages = test_support::styletts2;

struct StyleBenchCall {
    const platform::coreml::MLModel *model;
    platform::coreml::MLDictionaryFeatureProvider input;
};

void BM_StyleTTS2Synthesize120Tokens(benchmark::State &state) {
    // One thread: this thread's CPU time then holds all the work of both sides.
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    test_support::TempFolder folder("stylebench");
    stages::StageOptions options;
    options.textChannels = 512;
    options.bertChannels = 768;
    options.dEnChannels = 512;
    options.hiddenLayers = 2;
    options.defaultLogits = {20.0f, 20.0f, 20.0f, -20.0f};
    stages::writeDefaultStages(folder.path() / "styletts2", options);
    stages::writeBucket(folder.path() / "styletts2", 128, options);

    auto store = std::make_shared<DuzezorEduzu::StyleTTS2ModelStore>(
        folder.path(), platform::coreml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded({});
    DuzezorEduzu::StyleTTS2Synthesizer synthesizer(store);

    std::vector<int32_t> ids(120);
    for (std::size_t i = 1; i < ids.size(); ++i)
        ids[i] = static_cast<int32_t>(1 + (i * 13) % 170);
    std::vector<float> mel(80 * 200);
    for (std::size_t i = 0; i < mel.size(); ++i)
        mel[i] = static_cast<float>(i % 17) * 0.1f - 0.8f;

    // One run recording what every stage was given; the models stay loaded in the store.
    std::vector<StyleBenchCall> calls;
    platform::coreml::setPredictionHookForTesting(
        [&calls](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
            std::map<std::string, platform::coreml::MLFeatureValue> values;
            for (const auto &name : input.featureNames())
                values[name] = *input.featureValue(name);
            calls.push_back({&model, platform::coreml::MLDictionaryFeatureProvider(values)});
        });
    synthesizer.synthesize(ids, mel, 200, 0.3f, 0.7f, 42);
    platform::coreml::setPredictionHookForTesting({});

    test_support::timedAgainstReference(
        state, 1.15, [&] { return synthesizer.synthesize(ids, mel, 200, 0.3f, 0.7f, 42).size(); },
        [&] {
            std::size_t outputs = 0;
            for (const auto &call : calls)
                outputs += call.model->prediction(call.input)->featureNames().size();
            return outputs;
        });
}
BENCHMARK(BM_StyleTTS2Synthesize120Tokens)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
