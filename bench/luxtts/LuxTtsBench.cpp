// LuxTTS against references measured in the same run: one pass of 255 tokens filling all 1024 frames
// on generated models of realistic width against the bare predictions of the same models (text
// encoder, four flow steps, vocoder; target at most 1.10x); and the prompt mel of 5 s against the
// transforms alone (at most 2x).
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/RealFFT.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/HeavyTokenCodedModels.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <map>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

// Token embeddings looked up and mixed through a 512-wide layer.
void luxBenchTextEncoder(const fs::path &folder) {
    ModelFolderBuilder b("ios17");
    b.input("tokens", "int32", {1, 256});
    b.input("padding_mask", "fp32", {1, 256});
    b.op("gather",
         {{"x", b.constant("table", "fp32", {256, 100}, tokencoded::heavyEncoderWeights(256 * 100, 0.5, 1))},
          {"indices", "tokens"},
          {"axis", b.constInt("table_axis", 0)},
          {"batch_dims", b.constInt("table_batch", 0)}},
         {"looked_up", "fp32", {1, 256, 100}});
    b.op("linear", {{"x", "looked_up"}, {"weight", b.constant("te_up", "fp32", {512, 100}, tokencoded::heavyEncoderWeights(51200, 0.05, 2))}},
         {"te_hidden", "fp32", {1, 256, 512}});
    b.op("linear", {{"x", "te_hidden"}, {"weight", b.constant("te_down", "fp32", {100, 512}, tokencoded::heavyEncoderWeights(51200, 0.05, 3))}},
         {"token_embeds", "fp32", {1, 256, 100}});
    b.output("token_embeds");
    b.write(folder, "TextEncoder");
}

// State and both conditions side by side through three layers, 1024 wide (still far lighter than the
// real decoder).
void luxBenchFmDecoder(const fs::path &folder) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {1, 1024, 100});
    b.input("t", "fp32", {1});
    b.input("text_condition", "fp32", {1, 1024, 100});
    b.input("speech_condition", "fp32", {1, 1024, 100});
    b.input("guidance_scale", "fp32", {1});
    b.input("padding_mask", "fp32", {1, 1024});
    b.op("concat",
         {{"values", "(x, text_condition, speech_condition)"},
          {"axis", b.constInt("feature_axis", 2)},
          {"interleave", b.constBool("no_interleave", false)}},
         {"joined", "fp32", {1, 1024, 300}});
    b.op("linear", {{"x", "joined"}, {"weight", b.constant("fm_in", "fp32", {1024, 300}, tokencoded::heavyEncoderWeights(1024 * 300, 0.05, 4))}},
         {"fm_a", "fp32", {1, 1024, 1024}});
    b.op("linear", {{"x", "fm_a"}, {"weight", b.constant("fm_mid", "fp32", {1024, 1024}, tokencoded::heavyEncoderWeights(1024 * 1024, 0.03, 5))}},
         {"fm_b", "fp32", {1, 1024, 1024}});
    b.op("linear", {{"x", "fm_b"}, {"weight", b.constant("fm_out", "fp32", {100, 1024}, tokencoded::heavyEncoderWeights(100 * 1024, 0.03, 6))}},
         {"v", "fp32", {1, 1024, 100}});
    b.output("v");
    b.write(folder, "FmDecoder");
}

// Every frame projected to its 512 output samples.
void luxBenchVocoder(const fs::path &folder, int bucket) {
    ModelFolderBuilder b("ios17");
    b.input("mel", "fp32", {1, 100, bucket});
    b.op("transpose", {{"x", "mel"}, {"perm", b.constInts("to_frames", {0, 2, 1})}}, {"voc_frames", "fp32", {1, bucket, 100}});
    b.op("linear", {{"x", "voc_frames"}, {"weight", b.constant("voc", "fp32", {512, 100}, tokencoded::heavyEncoderWeights(51200, 0.01, 7))}},
         {"voc_samples", "fp32", {1, bucket, 512}});
    b.op("reshape", {{"x", "voc_samples"}, {"shape", b.constInts("audio_shape", {1, bucket * 512})}},
         {"audio", "fp32", {1, bucket * 512}});
    b.output("audio");
    b.write(folder, "Vocoder" + std::to_string(bucket));
}

struct LuxBenchModels {
    test_support::TempFolder folder{"luxttsbench"};
    std::shared_ptr<LuxTtsModelStore> store;
    std::unique_ptr<LuxTtsSynthesizer> synthesizer;

    LuxBenchModels() {
        const fs::path modelFolder = folder.path() / "luxtts";
        test_support::writeLuxTtsRepo(modelFolder, "gpu");
        luxBenchTextEncoder(modelFolder / "gpu");
        luxBenchFmDecoder(modelFolder / "gpu");
        for (const int bucket : {282, 555})
            luxBenchVocoder(modelFolder / "vocoder", bucket);
        store = std::make_shared<LuxTtsModelStore>(folder.path(), "gpu", platform::coreml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded({}, {});
        synthesizer = std::make_unique<LuxTtsSynthesizer>(store);
    }
};

std::shared_ptr<MLMultiArray> luxBenchArray(std::vector<int64_t> shape, float value,
                                            MLMultiArrayDataType type = MLMultiArrayDataType::Float32) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (int64_t i = 0; i < array->count(); ++i)
        array->setValue(i, value);
    return array;
}

// The three models' predictions on ready-made inputs: what a pass costs without its own work.
struct LuxBenchBarePredictions {
    using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;
    const LuxBenchModels &models;
    Inputs textEncoder, flow, vocoder;

    explicit LuxBenchBarePredictions(const LuxBenchModels &m) : models(m) {
        textEncoder = {{"tokens", luxBenchArray({1, 256}, 3, MLMultiArrayDataType::Int32)},
                       {"padding_mask", luxBenchArray({1, 256}, 0)}};
        flow = {{"x", luxBenchArray({1, 1024, 100}, 0.3f)},
                {"t", luxBenchArray({1}, 0.5f)},
                {"text_condition", luxBenchArray({1, 1024, 100}, 0.1f)},
                {"speech_condition", luxBenchArray({1, 1024, 100}, -0.5f)},
                {"guidance_scale", luxBenchArray({1}, 3.0f)},
                {"padding_mask", luxBenchArray({1, 1024}, 0)}};
        vocoder = {{"mel", luxBenchArray({1, 100, 555}, -3.0f)}};
    }

    std::size_t operator()() const {
        std::size_t produced = models.store->textEncoder()->prediction(MLDictionaryFeatureProvider(textEncoder))->featureNames().size();
        const auto decoder = models.store->fmDecoder();
        for (int step = 0; step < 4; ++step)
            produced += decoder->prediction(MLDictionaryFeatureProvider(flow))->featureNames().size();
        const auto audio = models.store->vocoder(555, {})->prediction(MLDictionaryFeatureProvider(vocoder));
        return produced + static_cast<std::size_t>(audio->featureValue("audio")->multiArrayValue()->count());
    }
};

void BM_LuxTtsPass255Tokens1024Frames(benchmark::State &state) {
    // One compute thread: the times are this thread's, so the products must run on it too.
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    static const LuxBenchModels models;
    // 5 s of prompt (469 frames), 117 + 138 tokens at speed 0.997: 555 generated frames, 1024 in all.
    const std::vector<float> prompt = testsupport::makeNoise(120000, 5, 0.3f);
    const std::vector<int> promptIds(117, 4);
    const std::vector<int> textIds(138, 5);
    const auto probe = models.synthesizer->synthesize(promptIds, textIds, prompt, 0.997f, 42, {});
    const LuxBenchBarePredictions bare(models);
    test_support::timedAgainstReference(
        state, 1.10,
        [&] { return models.synthesizer->synthesize(promptIds, textIds, prompt, 0.997f, 42, {}).samples.size(); }, bare);
    state.counters["features"] = probe.featuresLength;
}
BENCHMARK(BM_LuxTtsPass255Tokens1024Frames)->Unit(benchmark::kMillisecond);

void BM_LuxTtsPromptMel5Seconds(benchmark::State &state) {
    const std::vector<float> prompt = testsupport::makeNoise(120000, 9, 0.3f);
    const LuxTtsMelExtractor extractor;
    const int frames = LuxTtsMelExtractor::frameCount(static_cast<int>(prompt.size()));
    const platform::dsp::RealFFT fft(1024);
    platform::dsp::AlignedVector<float> frame(1024);
    platform::dsp::AlignedVector<std::complex<float>> spectrum(513);
    test_support::timedAgainstReference(
        state, 2.0, [&] { return extractor.extract(prompt).size(); },
        [&] {
            // The transforms alone, on frames copied straight out of the signal.
            float sum = 0.0f;
            for (int t = 0; t < frames; ++t) {
                const std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(t) * 256, prompt.size() - 1024);
                std::copy_n(prompt.data() + start, 1024, frame.data());
                fft.forward(frame.data(), spectrum.data());
                sum += spectrum[7].real();
            }
            return sum;
        });
    state.counters["frames"] = frames;
}
BENCHMARK(BM_LuxTtsPromptMel5Seconds)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
