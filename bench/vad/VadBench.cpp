// Speech segmentation of one hour of synthetic 16 kHz audio with a Silero-shaped model (two 1-D
// convolutions and an LSTM of hidden size 128, random weights). Reports the real-time factor and the
// detector's own share of the time: the same run also times the bare model predictions over the
// same chunks, so overheadShare = 1 - predictions / segmentation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <unistd.h>
#include <vector>

#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/ModelFolderBuilder.h"

namespace {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int kSampleRate = 16000;
constexpr double kSeconds = 3600.0;
constexpr int64_t kHidden = 128;
constexpr int64_t kFrames = (4160 - 256) / 128 + 1; // 31 frames of 256 samples, hop 128

std::vector<double> randomWeights(std::size_t count, double scale, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-scale, scale);
    std::vector<double> values(count);
    for (double &v : values)
        v = uniform(generator);
    return values;
}

std::filesystem::path writeSileroShapedModel(const std::filesystem::path &parent) {
    testsupport::ModelFolderBuilder m("ios17");
    m.input("audio_input", "fp32", {1, 4160});
    m.input("hidden_state", "fp32", {1, kHidden});
    m.input("cell_state", "fp32", {1, kHidden});
    m.op("reshape", {{"x", "audio_input"}, {"shape", m.constInts("audio_shape", {1, 1, 4160})}},
         {"audio", "fp32", {1, 1, 4160}});
    auto conv = [&](const std::string &out, const std::string &x, int64_t cin, int64_t cout, int64_t kernel,
                    int64_t stride, const std::string &padType, unsigned seed) {
        const double scale = 1.0 / std::sqrt(static_cast<double>(cin * kernel));
        m.op("conv",
             {{"x", x},
              {"weight",
               m.constant(out + "_w", "fp32", {cout, cin, kernel},
                          randomWeights(static_cast<std::size_t>(cout * cin * kernel), scale, seed))},
              {"bias", m.constant(out + "_b", "fp32", {cout},
                                  randomWeights(static_cast<std::size_t>(cout), 0.1, seed + 1))},
              {"strides", m.constInts(out + "_s", {stride})},
              {"dilations", m.constInts(out + "_d", {1})},
              {"pad", m.constInts(out + "_p", {kernel / 2, kernel / 2})},
              {"groups", m.constInt(out + "_g", 1)},
              {"pad_type", m.constString(out + "_pt", padType)}},
             {out, "fp32", {1, cout, kFrames}});
        m.op("relu", {{"x", out}}, {out + "_r", "fp32", {1, cout, kFrames}});
        return out + "_r";
    };
    const std::string c1 = conv("conv1", "audio", 1, kHidden, 256, 128, "valid", 1);
    const std::string c2 = conv("conv2", c1, kHidden, kHidden, 3, 1, "same", 3);
    m.op("transpose", {{"x", c2}, {"perm", m.constInts("perm", {2, 0, 1})}},
         {"steps", "fp32", {kFrames, 1, kHidden}});
    const double scale = 1.0 / std::sqrt(static_cast<double>(kHidden));
    m.op("lstm",
         {{"x", "steps"},
          {"initial_h", "hidden_state"},
          {"initial_c", "cell_state"},
          {"weight_ih", m.constant("w_ih", "fp32", {4 * kHidden, kHidden},
                                   randomWeights(4 * kHidden * kHidden, scale, 5))},
          {"weight_hh", m.constant("w_hh", "fp32", {4 * kHidden, kHidden},
                                   randomWeights(4 * kHidden * kHidden, scale, 6))},
          {"bias", m.constant("lstm_b", "fp32", {4 * kHidden}, randomWeights(4 * kHidden, 0.1, 7))},
          {"direction", m.constString("dir", "forward")},
          {"output_sequence", m.constBool("seq", false)},
          {"recurrent_activation", m.constString("ra", "sigmoid")},
          {"cell_activation", m.constString("ca", "tanh")},
          {"activation", m.constString("a", "tanh")}},
         std::vector<testsupport::ModelFolderBuilder::Var>{{"lstm_out", "fp32", {1, 1, kHidden}},
                                                           {"new_hidden_state", "fp32", {1, kHidden}},
                                                           {"new_cell_state", "fp32", {1, kHidden}}});
    m.op("reshape", {{"x", "lstm_out"}, {"shape", m.constInts("last_shape", {1, kHidden})}},
         {"last", "fp32", {1, kHidden}});
    m.op("linear",
         {{"x", "last"},
          {"weight", m.constant("head_w", "fp32", {1, kHidden}, randomWeights(kHidden, scale * 4, 9))},
          {"bias", m.constant("head_b", "fp32", {1}, {0.0})}},
         {"logit", "fp32", {1, 1}});
    m.op("sigmoid", {{"x", "logit"}}, {"vad_output", "fp32", {1, 1}});
    m.output("vad_output");
    m.output("new_hidden_state");
    m.output("new_cell_state");
    return m.write(parent, "silero-vad-unified-256ms-v6.2.1");
}

// Tone bursts of 0.5 to 5 s with a syllable-rate envelope, separated by 0.2 to 3 s of faint noise.
std::vector<float> syntheticHour() {
    std::vector<float> audio;
    audio.reserve(static_cast<std::size_t>(kSeconds * kSampleRate));
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> burst(0.5, 5.0), pause(0.2, 3.0), noise(-0.01, 0.01);
    const std::size_t total = static_cast<std::size_t>(kSeconds * kSampleRate);
    while (audio.size() < total) {
        const auto speech = static_cast<std::size_t>(burst(generator) * kSampleRate);
        for (std::size_t i = 0; i < speech && audio.size() < total; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            audio.push_back(static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 180.0 * t) *
                                               (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4.0 * t))));
        }
        const auto quiet = static_cast<std::size_t>(pause(generator) * kSampleRate);
        for (std::size_t i = 0; i < quiet && audio.size() < total; ++i)
            audio.push_back(static_cast<float>(noise(generator)));
    }
    return audio;
}

// The model alone over the same chunks: inputs filled in place, state fed back, nothing else.
double predictionsOnlySeconds(const MLModel &model, const std::vector<float> &audio) {
    auto audioInput =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4160}, MLMultiArrayDataType::Float32);
    auto hidden =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, kHidden}, MLMultiArrayDataType::Float32);
    auto cell =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, kHidden}, MLMultiArrayDataType::Float32);
    const platform::coreml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"audio_input", audioInput}, {"hidden_state", hidden}, {"cell_state", cell}});
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t offset = 0; offset + 4096 <= audio.size(); offset += 4096) {
        std::memcpy(audioInput->dataPointer<float>() + 64, audio.data() + offset, 4096 * sizeof(float));
        auto output = model.prediction(input);
        benchmark::DoNotOptimize(output.get());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SegmentOneHour(benchmark::State &state) {
    const auto folder = std::filesystem::temp_directory_path() / ("bench_vad_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto model = MLModel::load(writeSileroShapedModel(folder));
    const std::vector<float> audio = syntheticHour();
    // Random weights put the probabilities anywhere: the threshold is their median over the first
    // minute, so the segmentation has speech and pauses to work on.
    float threshold = 0.5f;
    {
        DuzezorEduzu::VadManager calibration(DuzezorEduzu::VadConfig::defaults(), model);
        auto results = calibration.processAudioSamples(std::span<const float>(audio).first(60 * kSampleRate));
        std::vector<float> p;
        for (const auto &r : results)
            p.push_back(r.probability);
        std::nth_element(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(p.size() / 2), p.end());
        threshold = p[p.size() / 2];
    }
    DuzezorEduzu::VadManager vad(
        DuzezorEduzu::VadConfig(threshold, false, platform::coreml::MLComputeUnits::cpuOnly), model);
    const auto config = DuzezorEduzu::VadSegmentationConfig::defaults();

    double segmentSeconds = 0, modelSeconds = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = vad.segmentSpeech(audio, config);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        // The fastest pass of each: the machine is shared, and load only ever adds time.
        segmentSeconds = segmentSeconds == 0 ? elapsed : std::min(segmentSeconds, elapsed);
        segments = result.size();
        const double predictions = predictionsOnlySeconds(*model, audio);
        modelSeconds = modelSeconds == 0 ? predictions : std::min(modelSeconds, predictions);
    }
    std::filesystem::remove_all(folder);
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["threshold"] = threshold;
    state.counters["realTimeFactor"] = kSeconds / segmentSeconds;
    state.counters["modelOnlyRealTimeFactor"] = kSeconds / modelSeconds;
    // Detector time outside the model's predictions, as a share of the whole (target <= 0.10).
    state.counters["overheadShare"] = 1.0 - modelSeconds / segmentSeconds;
}
BENCHMARK(BM_SegmentOneHour)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

// One detector step against one bare prediction of the same chunk.
void BM_OneChunk(benchmark::State &state) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("bench_vad_chunk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto model = MLModel::load(writeSileroShapedModel(folder));
    DuzezorEduzu::VadManager vad(
        DuzezorEduzu::VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly), model);
    const std::vector<float> audio = syntheticHour();
    const std::vector<float> chunk(audio.begin(), audio.begin() + 4096);
    DuzezorEduzu::VadState carried = DuzezorEduzu::VadState::initial();
    for (auto _ : state) {
        auto result = vad.processChunk(chunk, carried);
        carried = result.outputState;
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OneChunk)->Unit(benchmark::kMicrosecond);

} // namespace

// Small products stay on the calling thread inside the runtime (its shared width only goes to
// products large enough to pay for threads), so the detector needs no thread setting of its own.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
