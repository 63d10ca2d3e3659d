// The Chatterbox generation loop's own work, each timed against a reference in the same iterations:
// one decode step (guidance, analyzer, sampler, embedding fill, reading the logits) against the bare
// decode prediction of a model with a 1024 x 8194 output product (at most 1.2 times); seeding the
// decode state with 30 layers of two 2,097,152-value caches against a memcpy of the same bytes (at
// most 2 times); the vocoder's 8.64 M noise draws against std::normal_distribution over
// std::mt19937_64 for the same count of values (at most 1 time; wall time, since the draws are split
// across threads).
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxGaussian.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/ChatterboxModelFixture.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

namespace K = DuzezorEduzu::ChatterboxConstants;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> pipelineBenchArray(std::vector<int64_t> shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

void BM_ChatterboxDecodeStep(benchmark::State &state) {
    test_support::TempFolder folder("chatterbox-pipeline-bench");
    auto shape = test_support::chatterbox::T3Shape::multilingual();
    shape.productOutputs = K::outputVocabSize;
    const auto decode = platform::coreml::MLModel::load(
        test_support::chatterbox::writeDecode(folder.path(), "Decode", shape, {}));
    auto decodeState = decode->makeState();

    DuzezorEduzu::ChatterboxModels models;
    using Table = DuzezorEduzu::ChatterboxTables::Table;
    models.tables = std::make_shared<const DuzezorEduzu::ChatterboxTables>(
        Table{K::textVocabSize, K::hiddenSize, std::vector<float>(2454u * 1024u, 0.0f), nullptr},
        Table{K::outputVocabSize, K::hiddenSize, std::vector<float>(8194u * 1024u, 0.01f), nullptr},
        Table{K::prefillLength, K::hiddenSize, std::vector<float>(256u * 1024u, 0.0f), nullptr},
        Table{K::maxContext, K::hiddenSize, std::vector<float>(1024u * 1024u, 0.02f), nullptr});
    const DuzezorEduzu::ChatterboxSynthesizer synthesizer(models);

    auto stepEmbeds = pipelineBenchArray({2, 1, K::hiddenSize}, MLMultiArrayDataType::Float32);
    auto curLen = pipelineBenchArray({1}, MLMultiArrayDataType::Int32);
    curLen->dataPointer<int32_t>()[0] = 50;
    platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});

    DuzezorEduzu::ChatterboxAlignmentAnalyzer analyzer(34, 80);
    std::vector<std::vector<float>> alignRows(1, std::vector<float>(100, 0.01f));
    std::vector<int> generated{K::startSpeechToken};
    std::vector<float> logits(2 * K::outputVocabSize, 0.5f);
    std::vector<float> guided(K::outputVocabSize);
    DuzezorEduzu::SplitMix64 rng(3);
    int step = 0;
    test_support::timedAgainstReference(
        state, 1.2,
        [&] {
            for (std::size_t i = 0; i < guided.size(); ++i)
                guided[i] = logits[i] + 0.5f * (logits[i] - logits[i + K::outputVocabSize]);
            analyzer.step(guided, alignRows, generated.back());
            const int token = DuzezorEduzu::ChatterboxSynthesizer::sample(
                guided, generated, K::temperature, K::repetitionPenalty, K::minP, K::topP, rng);
            if (generated.size() < 200)
                generated.push_back(token == K::stopSpeechToken ? 1 : token);
            synthesizer.fillStepEmbeds(*stepEmbeds, token, step++ % 900);
            const auto outputs = decode->prediction(input, *decodeState);
            logits = DuzezorEduzu::ChatterboxMLSupport::floatBuffer(
                *outputs->featureValue("logits")->multiArrayValue());
            return logits.size();
        },
        [&] { return decode->prediction(input, *decodeState)->featureNames().size(); });
}
BENCHMARK(BM_ChatterboxDecodeStep)->Unit(benchmark::kMillisecond);

void BM_ChatterboxSeedState(benchmark::State &state) {
    constexpr int64_t layerElements = int64_t{2} * K::kvHeads * K::maxContext * K::headDim;
    const std::vector<int64_t> cacheShape{K::layerCount, 2, K::kvHeads, K::maxContext, K::headDim};
    auto kvK = pipelineBenchArray(cacheShape, MLMultiArrayDataType::Float16);
    auto kvV = pipelineBenchArray(cacheShape, MLMultiArrayDataType::Float16);
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int i = 0; i < K::layerCount; ++i)
        for (const std::string kind : {"kv_k_", "kv_v_"})
            buffers[kind + std::to_string(i)] =
                pipelineBenchArray({2, K::kvHeads, K::maxContext, K::headDim}, MLMultiArrayDataType::Float16);
    platform::coreml::MLState decodeState(buffers);
    std::vector<uint16_t> copy(static_cast<std::size_t>(2 * kvK->count()));
    test_support::timedAgainstReference(
        state, 2.0,
        [&] {
            DuzezorEduzu::ChatterboxMLSupport::seedState(decodeState, *kvK, *kvV, K::layerCount,
                                                         layerElements);
            return 0;
        },
        [&] {
            const std::size_t half = static_cast<std::size_t>(kvK->count());
            std::memcpy(copy.data(), kvK->dataPointer(), half * 2);
            std::memcpy(copy.data() + half, kvV->dataPointer(), half * 2);
            benchmark::ClobberMemory();
            return copy.size();
        });
}
BENCHMARK(BM_ChatterboxSeedState)->Unit(benchmark::kMillisecond);

void BM_ChatterboxVocoderNoise(benchmark::State &state) {
    const std::size_t values = 9u * 1000u * 480u; // 8.64 M draws, two per value
    std::vector<float> noise(values), reference(values);
    DuzezorEduzu::SplitMix64 rng(5);
    std::mt19937_64 engine(5);
    std::normal_distribution<float> normal;
    double oursTotal = 0, referenceTotal = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (float &value : reference)
            value = normal(engine);
        benchmark::DoNotOptimize(reference.data());
        const auto t1 = std::chrono::steady_clock::now();
        DuzezorEduzu::ChatterboxGaussian::fill(noise, rng);
        benchmark::DoNotOptimize(noise.data());
        const auto t2 = std::chrono::steady_clock::now();
        referenceTotal += std::chrono::duration<double>(t1 - t0).count();
        oursTotal += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = oursTotal / referenceTotal;
    state.counters["target"] = 1.0;
}
BENCHMARK(BM_ChatterboxVocoderNoise)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
