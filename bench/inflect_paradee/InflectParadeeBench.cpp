// Inflect and Paradee synthesis against the bare model predictions they make, measured in the same
// iterations:
//  - Inflect: one 240-character chunk (481 tokens, three frames each, bucket 2048) on generated models of
//    realistic width: the micro variant's 192 channels, four 192-wide layers in the encoder, 96-wide
//    convolutions over the latent and 16-wide ones over the samples in the decoder (target at most 1.10 times);
//  - Paradee: one piece of 4000 frames, 64-wide convolutions over the features and 16-wide ones over the
//    samples in the acoustic model (target at most 1.15 times: 2.4 M noise values and the expansion of
//    both feature sets);
//  - the seeded normal stream against std::normal_distribution<float> over std::mt19937_64 for the same
//    count (target at most 1.0 times).
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/TTS/Inflect/InflectSymbols.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/TempFolder.h"

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;

struct InflectParadeeBenchCall {
    const MLModel *model;
    MLDictionaryFeatureProvider input;
};

// Runs `run` once and keeps what every model was given, to replay the bare predictions.
template <typename Run> std::vector<InflectParadeeBenchCall> inflectParadeeRecord(Run &&run) {
    std::vector<InflectParadeeBenchCall> calls;
    platform::coreml::setPredictionHookForTesting([&calls](const MLModel &model, const MLFeatureProvider &input) {
        std::map<std::string, platform::coreml::MLFeatureValue> values;
        for (const auto &name : input.featureNames())
            values[name] = *input.featureValue(name);
        calls.push_back({&model, MLDictionaryFeatureProvider(values)});
    });
    run();
    platform::coreml::setPredictionHookForTesting({});
    return calls;
}

std::size_t inflectParadeeReplay(const std::vector<InflectParadeeBenchCall> &calls) {
    std::size_t outputs = 0;
    for (const auto &call : calls)
        outputs += call.model->prediction(call.input)->featureNames().size();
    return outputs;
}

void BM_InflectOneChunk(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    test_support::TempFolder folder("inflectbench");
    namespace models = test_support::inflect;
    models::EncoderOptions encoder;
    encoder.channels = 192;
    encoder.hiddenWidth = 192;
    encoder.logw.assign(512, std::log(2.5f)); // three frames per token: 481 tokens fill bucket 2048
    encoder.mean.assign(192, 0.1f);
    encoder.logStd.assign(192, -0.5f);
    models::DecoderOptions decoder;
    decoder.channels = 192;
    decoder.hiddenWidth = 96;
    decoder.sampleWidth = 16;
    const auto modelFolder = folder.path() / "inflect-v2-coreml" / "micro";
    models::writeEncoder(modelFolder, encoder);
    for (int bucket : {256, 384, 512, 640, 768, 896, 1024, 2048})
        models::writeDecoder(modelFolder, bucket, decoder);
    auto store = std::make_shared<DuzezorEduzu::InflectModelStore>(DuzezorEduzu::InflectVariant::micro,
                                                                    folder.path(),
                                                                    platform::coreml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded({});
    const DuzezorEduzu::InflectSynthesizer synthesizer(store, DuzezorEduzu::InflectVariant::micro);

    std::string chunk;
    const std::string letters = "h\u0259l\u02C8o\u028A w\u025C\u02D0ld, ";
    while (chunk.size() < 600)
        chunk += letters;
    const auto all = DuzezorEduzu::InflectSymbols::sequence(chunk);
    const auto tokens = DuzezorEduzu::InflectSymbols::intersperse(std::vector<int32_t>(all.begin(), all.begin() + 240));
    const auto calls = inflectParadeeRecord([&] { synthesizer.synthesize(tokens, 0.667f, 1.0f, 42); });

    test_support::timedAgainstReference(
        state, 1.10, [&] { return synthesizer.synthesize(tokens, 0.667f, 1.0f, 42).size(); },
        [&] { return inflectParadeeReplay(calls); });
}
BENCHMARK(BM_InflectOneChunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParadeeFourThousandFrames(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    test_support::TempFolder folder("paradeebench");
    namespace models = test_support::paradee;
    models::TextOptions text;
    text.defaultDuration = 10.2f; // 400 ids of ten frames
    models::AcousticOptions acoustic;
    acoustic.hiddenWidth = 64;
    acoustic.sampleWidth = 16;
    const auto textModel = MLModel::load(models::writeTextModel(folder.path(), text));
    const auto acousticModel = MLModel::load(models::writeAcousticModel(folder.path(), acoustic));
    std::vector<int32_t> ids(400);
    for (std::size_t i = 1; i + 1 < ids.size(); ++i)
        ids[i] = static_cast<int32_t>(1 + i % 60);
    const auto run = [&] {
        return DuzezorEduzu::ParadeeSynthesizer::synthesize(ids, 1.0f, 42, *textModel, *acousticModel).size();
    };
    const auto calls = inflectParadeeRecord(run);

    test_support::timedAgainstReference(state, 1.15, run, [&] { return inflectParadeeReplay(calls); });
}
BENCHMARK(BM_ParadeeFourThousandFrames)->Unit(benchmark::kMillisecond)->MinTime(8.0);

void BM_SeededNormalStream(benchmark::State &state) {
    constexpr std::size_t count = 2'400'000;
    std::vector<float> ours(count), theirs(count);
    test_support::timedAgainstReference(
        state, 1.0,
        [&] {
            DuzezorEduzu::SeededNormalStream(42).fill(ours.data(), count);
            return ours[count - 1];
        },
        [&] {
            std::mt19937_64 engine(42);
            std::normal_distribution<float> normal;
            for (float &value : theirs)
                value = normal(engine);
            return theirs[count - 1];
        });
}
BENCHMARK(BM_SeededNormalStream)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
