// Supertonic-3 against references measured in the same run: one 70-character chunk with 8 steps on
// generated models of realistic width against the bare predictions of the same stages (target at most
// 1.10x); preprocess + encode of 10,000 characters against one ICU NFKD pass of the same text (at most
// 6x); and chunking of that text against one ICU pass of the sentence pattern over it (at most 4x).
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <numeric>
#include <random>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

constexpr int supertonicBenchChannels = 144;
constexpr int supertonicBenchBucket = 128;

std::vector<double> supertonicBenchWeights(std::size_t count, double scale, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-scale, scale);
    std::vector<double> weights(count);
    for (auto &w : weights)
        w = value(rng);
    return weights;
}

// The text mask spread over 256 rows and mixed by one 128 x 128 product.
void supertonicBenchTextEncoder(const fs::path &repoDir) {
    ModelFolderBuilder b("ios17");
    b.input("text_ids", "int32", {1, 128});
    b.input("text_mask", "fp32", {1, 1, 128});
    b.input("style_ttl", "fp32", {1, 50, 256});
    b.op("tile", {{"x", "text_mask"}, {"reps", b.constInts("rows", {1, 256, 1})}},
         {"spread", "fp32", {1, 256, 128}});
    b.op("linear",
         {{"x", "spread"},
          {"weight", b.constant("mix", "fp32", {128, 128}, supertonicBenchWeights(128 * 128, 0.1, 1))}},
         {"text_emb", "fp32", {1, 256, 128}});
    b.output("text_emb");
    b.write(repoDir, "TextEncoder");
}

// Each step: frames projected to 256 and attended over the text embedding, then a 512-wide
// feed-forward stack back to the channels, added under the latent mask.
void supertonicBenchEstimator(const fs::path &folder, const std::string &name, int length) {
    const int64_t c = supertonicBenchChannels;
    const int64_t l = length;
    ModelFolderBuilder b("ios17");
    b.input("noisy_latent", "fp32", {1, c, l});
    b.input("text_emb", "fp32", {1, 256, 128});
    b.input("style_ttl", "fp32", {1, 50, 256});
    b.input("latent_mask", "fp32", {1, 1, l});
    b.input("text_mask", "fp32", {1, 1, 128});
    b.input("current_step", "fp32", {1});
    b.input("total_step", "fp32", {1});
    b.op("transpose", {{"x", "noisy_latent"}, {"perm", b.constInts("to_frames", {0, 2, 1})}},
         {"frames", "fp32", {1, l, c}});
    b.op("linear",
         {{"x", "frames"},
          {"weight", b.constant("up", "fp32", {256, c}, supertonicBenchWeights(256 * c, 0.05, 2))}},
         {"hidden", "fp32", {1, l, 256}});
    b.op("matmul", {{"x", "hidden"}, {"y", "text_emb"}}, {"attended", "fp32", {1, l, 128}});
    b.op("linear",
         {{"x", "attended"},
          {"weight", b.constant("wide", "fp32", {512, 128}, supertonicBenchWeights(512 * 128, 0.05, 5))}},
         {"wide_out", "fp32", {1, l, 512}});
    b.op("linear",
         {{"x", "wide_out"},
          {"weight", b.constant("mixer", "fp32", {512, 512}, supertonicBenchWeights(512 * 512, 0.02, 6))}},
         {"mixed", "fp32", {1, l, 512}});
    b.op("linear",
         {{"x", "mixed"},
          {"weight", b.constant("down", "fp32", {c, 512}, supertonicBenchWeights(c * 512, 0.01, 3))}},
         {"update", "fp32", {1, l, c}});
    b.op("transpose", {{"x", "update"}, {"perm", b.constInts("to_channels", {0, 2, 1})}},
         {"update_channels", "fp32", {1, c, l}});
    b.op("mul", {{"x", "update_channels"}, {"y", "latent_mask"}}, {"masked", "fp32", {1, c, l}});
    b.op("add", {{"x", "noisy_latent"}, {"y", "masked"}}, {"denoised_latent", "fp32", {1, c, l}});
    b.output("denoised_latent");
    fs::create_directories(folder);
    b.write(folder, name);
}

// Every frame projected to 3072 samples.
void supertonicBenchVocoder(const fs::path &repoDir) {
    const int64_t c = supertonicBenchChannels;
    ModelFolderBuilder b("ios17");
    b.input("latent", "fp32", {1, c, -1});
    b.op("transpose", {{"x", "latent"}, {"perm", b.constInts("to_frames", {0, 2, 1})}},
         {"frames", "fp32", {1, -1, c}});
    b.op("linear",
         {{"x", "frames"},
          {"weight", b.constant("synth", "fp32", {3072, c}, supertonicBenchWeights(3072 * c, 0.05, 4))}},
         {"frame_samples", "fp32", {1, -1, 3072}});
    b.op("reshape", {{"x", "frame_samples"}, {"shape", b.constInts("wav_shape", {1, -1})}},
         {"wav", "fp32", {1, -1}});
    b.output("wav");
    b.write(repoDir, "Vocoder");
}

struct SupertonicBenchModels {
    test_support::TempFolder folder{"supertonic3bench"};
    std::shared_ptr<Supertonic3ModelStore> store;
    std::unique_ptr<Supertonic3Synthesizer> synthesizer;
    Supertonic3VoiceStyle style;
    std::string chunk;

    SupertonicBenchModels() {
        const fs::path root = folder.path();
        const fs::path repoDir = root / "supertonic-3";
        test_support::Supertonic3FixtureOptions options;
        options.seconds = 0.0;
        options.perScalarSeconds = 0.07; // about 5.6 s for a 70-character chunk: 81 frames
        test_support::writeSupertonic3Repo(repoDir, "ane-int4", options);
        supertonicBenchTextEncoder(repoDir);
        supertonicBenchVocoder(repoDir);
        for (int bucket : {128, 256, 512})
            supertonicBenchEstimator(repoDir / "VectorEstimatorVariants",
                                     "VectorEstimator_L" + std::to_string(bucket) + "_int4", bucket);
        store = std::make_shared<Supertonic3ModelStore>(root, platform::coreml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded({});
        Supertonic3UnicodeProcessor processor;
        processor.indexer.resize(0x3100);
        std::iota(processor.indexer.begin(), processor.indexer.end(), 0);
        synthesizer =
            std::make_unique<Supertonic3Synthesizer>(AppLogger("Supertonic3Synthesizer"), store, processor);
        style.ttlValues.assign(50 * 256, 0.01f);
        style.ttlDims = {1, 50, 256};
        style.dpValues.assign(8 * 16, 0.01f);
        style.dpDims = {1, 8, 16};
        chunk = "The quiet river ran past the old mill, where children played all day.";
        chunk.resize(70, '.');
    }
};

std::shared_ptr<MLMultiArray>
supertonicBenchArray(std::vector<int64_t> shape, float value,
                     MLMultiArrayDataType type = MLMultiArrayDataType::Float32) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (int64_t i = 0; i < array->count(); ++i)
        array->setValue(i, value);
    return array;
}

// The same stages' predictions on ready-made inputs: what synthesis costs without its own work.
struct SupertonicBenchBarePredictions {
    using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;
    const SupertonicBenchModels &models;
    int frames;
    Inputs text, textEncoder, vocoder;
    std::shared_ptr<MLMultiArray> latentMask, totalStep;
    std::vector<std::shared_ptr<MLMultiArray>> steps;
    std::shared_ptr<MLMultiArray> noise;

    SupertonicBenchBarePredictions(const SupertonicBenchModels &m, int latentFrames)
        : models(m), frames(latentFrames) {
        const auto ids = supertonicBenchArray({1, 128}, 65, MLMultiArrayDataType::Int32);
        const auto mask = supertonicBenchArray({1, 1, 128}, 1);
        text = {
            {"text_ids", ids}, {"text_mask", mask}, {"style_dp", supertonicBenchArray({1, 8, 16}, 0.01f)}};
        textEncoder = {
            {"text_ids", ids}, {"text_mask", mask}, {"style_ttl", supertonicBenchArray({1, 50, 256}, 0.01f)}};
        vocoder = {{"latent", supertonicBenchArray({1, supertonicBenchChannels, frames}, 0.5f)}};
        latentMask = supertonicBenchArray({1, 1, supertonicBenchBucket}, 1);
        totalStep = supertonicBenchArray({1}, 8);
        for (int i = 0; i < 8; ++i)
            steps.push_back(supertonicBenchArray({1}, static_cast<float>(i)));
        noise = supertonicBenchArray({1, supertonicBenchChannels, supertonicBenchBucket}, 0.3f);
    }

    std::size_t operator()() const {
        using platform::coreml::MLDictionaryFeatureProvider;
        std::size_t produced = 0;
        produced += models.store->durationPredictor()
                        ->prediction(MLDictionaryFeatureProvider(text))
                        ->featureNames()
                        .size();
        const auto encoded =
            models.store->textEncoder()->prediction(MLDictionaryFeatureProvider(textEncoder));
        const auto textEmb = encoded->featureValue("text_emb")->multiArrayValue();
        const auto estimator = models.store->vectorEstimator(frames).model;
        auto latent = noise;
        for (const auto &step : steps) {
            const auto out = estimator->prediction(
                MLDictionaryFeatureProvider(Inputs{{"noisy_latent", latent},
                                                   {"text_emb", textEmb},
                                                   {"style_ttl", textEncoder.at("style_ttl")},
                                                   {"latent_mask", latentMask},
                                                   {"text_mask", textEncoder.at("text_mask")},
                                                   {"current_step", step},
                                                   {"total_step", totalStep}}));
            latent = out->featureValue("denoised_latent")->multiArrayValue();
        }
        const auto wav = models.store->vocoder()->prediction(MLDictionaryFeatureProvider(vocoder));
        return produced + static_cast<std::size_t>(wav->featureValue("wav")->multiArrayValue()->count());
    }
};

void BM_Supertonic3Synthesis70Characters(benchmark::State &state) {
    // One compute thread: the times are this thread's, so the products must run on it too.
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    static const SupertonicBenchModels models;
    const auto probe = models.synthesizer->infer(models.chunk, "en", models.style, 8, 1.0f);
    const int frames = static_cast<int>((static_cast<int>(probe.duration * 44100.0f) + 3071) / 3072);
    const SupertonicBenchBarePredictions bare(models, frames);
    test_support::timedAgainstReference(
        state, 1.10,
        [&] { return models.synthesizer->infer(models.chunk, "en", models.style, 8, 1.0f).samples.size(); },
        bare);
    state.counters["frames"] = frames;
}
BENCHMARK(BM_Supertonic3Synthesis70Characters)->Unit(benchmark::kMillisecond);

// 10,000 characters of prose with accents, quotes, dashes and paragraph breaks.
const std::string &supertonicBenchText() {
    static const std::string text = [] {
        const std::vector<std::string> sentences{
            "The caf\u00e9 opened early, and the baker\u2019s bread was still warm.",
            "Dr. Smith arrived at 7.30 \u2013 late, as usual!",
            "\u201cWhere are we going?\u201d she asked.",
            "Prices rose by 3.5% in the last quarter, e.g., for fuel and rent.",
            "We walked along the river; the water was cold and clear.",
            "Is this the right way to the station?",
            "He wrote the address on a card: 12 Rue de la Paix.",
        };
        std::string out;
        for (std::size_t i = 0; out.size() < 10000; ++i) {
            out += sentences[i % sentences.size()];
            out += i % 9 == 8 ? "\n\n" : " ";
        }
        return out;
    }();
    return text;
}

void BM_Supertonic3PreprocessEncode10k(benchmark::State &state) {
    const std::string &text = supertonicBenchText();
    Supertonic3UnicodeProcessor processor;
    processor.indexer.resize(0x3100);
    std::iota(processor.indexer.begin(), processor.indexer.end(), 0);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(status);
    test_support::timedAgainstReference(
        state, 6.0, [&] { return processor.encode({text}, {"en"}).ids.size(); },
        [&] {
            std::string out;
            icu::StringByteSink<std::string> sink(&out);
            UErrorCode error = U_ZERO_ERROR;
            nfkd->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                                nullptr, error);
            return out.size();
        });
    state.counters["characters"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Supertonic3PreprocessEncode10k)->Unit(benchmark::kMicrosecond);

void BM_Supertonic3Chunk10k(benchmark::State &state) {
    const std::string &text = supertonicBenchText();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString(u"([.!?])\\s+"), 0, status));
    test_support::timedAgainstReference(
        state, 4.0, [&] { return Supertonic3TextChunker::chunk(text, 70).size(); },
        [&] {
            const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
            UErrorCode error = U_ZERO_ERROR;
            const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, error));
            std::size_t found = 0;
            while (matcher->find())
                ++found;
            return found;
        });
    state.counters["chunks"] = static_cast<double>(Supertonic3TextChunker::chunk(text, 70).size());
}
BENCHMARK(BM_Supertonic3Chunk10k)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
