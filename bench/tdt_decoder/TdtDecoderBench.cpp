// Decoder loop overhead: one 188-frame chunk decoded with a lookup-table joint (so model time is tiny),
// against the runtime's bare predictions of the same joint and prediction network in the same run.
// Reports overhead_ratio = (decode time - bare model time) / bare model time; the loop should add at most
// 20 % on top of the predictions (target_ratio).

#include "tests/support/TdtTestModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace DuzezorEduzu;
using namespace tdttest;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 188;
constexpr int kTokenEvery = 6; // about 32 tokens in 15 s, like speech

struct Fixture {
    fs::path dir;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;
    std::shared_ptr<MLMultiArray> encoder;
    int tokens = 0;

    Fixture() {
        dir = fs::temp_directory_path() / ("bench-tdt-decoder-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::vector<JointRow> rows;
        std::vector<float> codes;
        for (int f = 0; f < kFrames; ++f) {
            // Every decision advances one frame, so the chunk takes exactly one joint call per frame.
            const bool emits = f % kTokenEvery == 0 && f + 1 < kFrames;
            rows.push_back(emits ? JointRow{1000 + f, 0.9f, 1, {}, {}} : JointRow{kBlank, 0.8f, 1, {}, {}});
            tokens += emits ? 1 : 0;
            codes.push_back(static_cast<float>(f));
        }
        decoder = MLModel::load(writeDecoder(dir, "Decoder", true));
        joint = MLModel::load(writeJoint(dir, "JointDecision", rows));
        encoder = encoderOutput(codes, true);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_DecoderOverhead(benchmark::State &benchState) {
    auto &fx = fixture();
    using clock = std::chrono::steady_clock;

    // Bare joint: the same inputs, provider and backings the decoder uses, nothing else.
    auto encoderStep =
        ANEMemoryUtils::createAlignedArray({1, kEncoderWidth, 1}, MLMultiArrayDataType::Float32, true);
    auto decoderStep =
        ANEMemoryUtils::createAlignedArray({1, kDecoderWidth, 1}, MLMultiArrayDataType::Float32, true);
    const ReusableJointInputProvider jointInput(encoderStep, decoderStep);
    platform::coreml::MLPredictionOptions jointOptions;
    jointOptions.outputBackings = {
        {"token_id",
         std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32)},
        {"token_prob",
         std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Float32)},
        {"duration",
         std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32)}};

    // Bare prediction network: one step with the LSTM state written back through backings.
    TdtDecoderState bareState(kLayers);
    auto targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    auto targetLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    targetLength->setValue(0, 1);
    platform::coreml::MLDictionaryFeatureProvider decoderInput(
        std::map<std::string, MLFeatureValue>{{"targets", MLFeatureValue::withMultiArray(targets)},
                                              {"target_length", MLFeatureValue::withMultiArray(targetLength)},
                                              {"h_in", MLFeatureValue::withMultiArray(bareState.hiddenState)},
                                              {"c_in", MLFeatureValue::withMultiArray(bareState.cellState)}});
    platform::coreml::MLPredictionOptions decoderOptions;
    decoderOptions.outputBackings = {{"h_out", bareState.hiddenState}, {"c_out", bareState.cellState}};

    const int jointCalls = kFrames;
    const int predictorCalls = fx.tokens + 1; // priming plus one per token
    // Per-iteration times; medians keep the figure steady on a busy machine.
    std::vector<double> decodeTimes, jointTimes, bareTimes;
    std::size_t emitted = 0;
    for (auto _ : benchState) {
        TdtDecoderState state(kLayers);
        TdtDecoderV3 decoder(ASRConfig::defaults());
        auto start = clock::now();
        const auto hypothesis = decoder.decodeWithTimings(fx.encoder, kFrames, kFrames, *fx.decoder,
                                                          *fx.joint, state, 0, false, 0, std::nullopt, nullptr, nullptr, std::nullopt, std::nullopt, {});
        decodeTimes.push_back(seconds(clock::now() - start));
        emitted = hypothesis.ySequence.size();

        start = clock::now();
        for (int i = 0; i < jointCalls; ++i) {
            benchmark::DoNotOptimize(fx.joint->prediction(jointInput, jointOptions));
        }
        const double joint = seconds(clock::now() - start);
        jointTimes.push_back(joint);

        start = clock::now();
        for (int i = 0; i < predictorCalls; ++i) {
            benchmark::DoNotOptimize(fx.decoder->prediction(decoderInput, decoderOptions));
        }
        bareTimes.push_back(joint + seconds(clock::now() - start));
    }
    if (emitted != static_cast<std::size_t>(fx.tokens)) {
        benchState.SkipWithError("the decoder did not emit the scripted tokens");
        return;
    }
    const double bare = median(bareTimes);
    const double decode = median(decodeTimes);
    benchState.counters["joint_calls"] = jointCalls;
    benchState.counters["bare_joint_us"] = median(jointTimes) / jointCalls * 1e6;
    benchState.counters["overhead_per_joint_call_us"] = (decode - bare) / jointCalls * 1e6;
    benchState.counters["overhead_ratio"] = (decode - bare) / bare;
    benchState.counters["target_ratio"] = 0.20;
}

BENCHMARK(BM_DecoderOverhead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
