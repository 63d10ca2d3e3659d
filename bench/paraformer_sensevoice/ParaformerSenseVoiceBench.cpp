// 25 s of audio through Paraformer `transcribe`, `transcribeWithTimestamps` and SenseVoice
// `transcribeDetailed`, with models at the real widths (560-value features at 60 ms frames, 512-value
// encoder frames, 128 token slots, vocabularies of a few thousand entries). The same run times the bare
// predictions of the same models on the same inputs; each road reports its own work (wall time minus
// the predictions) as a share of the predictions (target <= 0.10), and the timestamp road its extra
// over the plain road (target <= 0.05; also timed alone on the same inputs, as timestampStepRatio).
// SenseVoice is also measured at its largest bucket (1800 frames).
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/ASR/Paraformer/ParaformerCif.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/FrameCodedModels.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace fc = testsupport::framecoded;
namespace arrays = DuzezorEduzu::FeatureFrameArrays;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using ArrayMap = std::map<std::string, std::shared_ptr<MLMultiArray>>;

constexpr int kHop = 960; // 60 ms
constexpr int kVocabulary = 4000;
constexpr int kSenseVoiceVocabulary = 3000;

double benchSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Frames of 60 ms: weight 0.25 in channel 0 (about four tokens a second), one code channel set, faint
// noise in the other channels and in the samples between frames.
std::vector<float> benchAudio(int frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::uniform_int_distribution<int> code(1, 500);
    std::vector<float> audio(static_cast<std::size_t>(frames) * kHop);
    for (float &v : audio)
        v = noise(generator);
    for (int f = 0; f < frames; ++f) {
        float *frame = audio.data() + static_cast<std::ptrdiff_t>(f) * kHop;
        frame[0] = 0.25f;
        frame[code(generator)] = 1.0f;
    }
    return audio;
}

std::vector<std::string> benchVocabulary(int size) {
    std::vector<std::string> tokens(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        tokens[static_cast<std::size_t>(i)] =
            (i % 7 == 0 ? "\xE2\x96\x81" : "") + std::to_string(i) + (i % 11 == 0 ? "@@" : "");
    return tokens;
}

std::map<int, int> benchCodes(int shift) {
    std::map<int, int> mapping;
    for (int c = 1; c < 512; ++c)
        mapping[c] = c + shift;
    return mapping;
}

fs::path benchFolder(const std::string &name) {
    const fs::path folder = fs::temp_directory_path() / ("bench_" + name + "_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

std::shared_ptr<MLMultiArray> benchOutput(const MLModel &model, const ArrayMap &inputs,
                                          const std::string &name) {
    // The bench times the bare models: their outputs are taken as they come.
    const auto output = model.prediction(MLDictionaryFeatureProvider(inputs));
    const auto value = output->featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

struct ParaformerBareInputs {
    ArrayMap preprocessor, encoder, alphas, decoder;
    std::vector<float> weights; // the alphas of the valid frames
};

// The inputs each Paraformer model sees in a recognition, made once outside the timing.
ParaformerBareInputs paraformerBareInputs(const DuzezorEduzu::ParaformerModels &models,
                                          const std::vector<float> &audio) {
    ParaformerBareInputs in;
    in.preprocessor = {{"waveform", arrays::scaledWaveform(audio, 32768.0f)}};
    const auto features = benchOutput(*models.preprocessor, in.preprocessor, "features");
    const int frames = static_cast<int>(std::min<int64_t>(features->shape()[1], 512));
    in.encoder = {{"speech", arrays::paddedFrames(*features, frames, 512, 560)},
                  {"speech_lengths", arrays::int32Scalar(frames)}};
    const auto encOut = benchOutput(*models.encoder, in.encoder, "enc_out");
    in.alphas = {{"enc_out", encOut}};
    const auto alphasArray = benchOutput(*models.cifAlphas, in.alphas, "alphas");
    std::vector<float> alphas(static_cast<std::size_t>(frames));
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(512));
    for (int i = 0; i < frames; ++i) {
        alphas[static_cast<std::size_t>(i)] = static_cast<float>(alphasArray->value({0, i}));
        for (int j = 0; j < 512; ++j)
            rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                static_cast<float>(encOut->value({0, i, j}));
    }
    in.weights = alphas;
    auto fired = DuzezorEduzu::ParaformerCif::integrateAndFireWithFireFrames(rows, alphas);
    const int tokens = static_cast<int>(std::min<std::size_t>(fired.embeds.size(), 128));
    auto enc = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 512, 512},
                                              platform::coreml::MLMultiArrayDataType::Float32);
    auto ac = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 128, 512},
                                             platform::coreml::MLMultiArrayDataType::Float32);
    for (int i = 0; i < frames; ++i)
        std::copy(rows[static_cast<std::size_t>(i)].begin(), rows[static_cast<std::size_t>(i)].end(),
                  enc->dataPointer<float>() + static_cast<std::ptrdiff_t>(i) * 512);
    for (int k = 0; k < tokens; ++k)
        std::copy(fired.embeds[static_cast<std::size_t>(k)].begin(),
                  fired.embeds[static_cast<std::size_t>(k)].end(),
                  ac->dataPointer<float>() + static_cast<std::ptrdiff_t>(k) * 512);
    in.decoder = {
        {"enc", enc}, {"elen", arrays::int32Scalar(frames)}, {"ac", ac}, {"tn", arrays::int32Scalar(tokens)}};
    return in;
}

double paraformerBareSeconds(const DuzezorEduzu::ParaformerModels &models, const ParaformerBareInputs &in) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        models.preprocessor->prediction(MLDictionaryFeatureProvider(in.preprocessor)).get());
    benchmark::DoNotOptimize(models.encoder->prediction(MLDictionaryFeatureProvider(in.encoder)).get());
    benchmark::DoNotOptimize(models.cifAlphas->prediction(MLDictionaryFeatureProvider(in.alphas)).get());
    benchmark::DoNotOptimize(models.decoder->prediction(MLDictionaryFeatureProvider(in.decoder)).get());
    return benchSeconds(start);
}

void BM_Paraformer25s(benchmark::State &state) {
    const fs::path folder = benchFolder("paraformer");
    fc::writePreprocessor(folder, {.name = "ParaformerPreprocessor", .hop = kHop});
    fc::writeParaformerEncoder(folder, {.buckets = {128, 256, 512}, .dense = true});
    fc::writeParaformerAlphas(folder, {});
    fc::writeParaformerDecoder(folder, {.vocabularySize = kVocabulary, .channelToId = benchCodes(2)});
    fc::writeVocabulary(folder, benchVocabulary(kVocabulary));
    DuzezorEduzu::ParaformerManager manager(DuzezorEduzu::ParaformerModels::load(folder));
    const std::vector<float> audio = benchAudio(416, 3);
    const ParaformerBareInputs bare = paraformerBareInputs(manager.models(), audio);

    // The timestamp step alone on this recognition's tokens, weights and audio.
    const auto logits = benchOutput(*manager.models().decoder, bare.decoder, "logits");
    std::vector<std::string> tokens;
    const int tokenCount = bare.decoder.at("tn")->dataPointer<int32_t>()[0];
    for (const int id : DuzezorEduzu::LogitsArgmax::argmaxPerFrame(*logits, tokenCount))
        if (id > 2 && !manager.models().vocabulary.at(id).empty())
            tokens.push_back(manager.models().vocabulary.at(id));
    double placing = 0;
    for (int pass = 0; pass < 50; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            DuzezorEduzu::ParaformerManager::placeTokens(tokens, bare.weights, audio).size());
        const double p = benchSeconds(start);
        placing = placing == 0 ? p : std::min(placing, p);
    }

    double plain = 0, timed = 0, predictions = 0;
    std::size_t segments = 0, characters = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        characters = manager.transcribe(audio).size();
        const double p = benchSeconds(start);
        start = std::chrono::steady_clock::now();
        segments = manager.transcribeWithTimestamps(audio).size();
        const double t = benchSeconds(start);
        const double b = paraformerBareSeconds(manager.models(), bare);
        state.SetIterationTime(p);
        // The fastest pass of each: the machine is shared, and load only ever adds time.
        plain = plain == 0 ? p : std::min(plain, p);
        timed = timed == 0 ? t : std::min(timed, t);
        predictions = predictions == 0 ? b : std::min(predictions, b);
    }
    fs::remove_all(folder);
    state.counters["characters"] = static_cast<double>(characters);
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["predictionsMs"] = predictions * 1000;
    state.counters["transcribeOwnWorkRatio"] = (plain - predictions) / predictions;
    state.counters["timestampsOwnWorkRatio"] = (timed - predictions) / predictions;
    state.counters["timestampRoadExtraRatio"] = (timed - plain) / predictions;
    state.counters["timestampStepRatio"] = placing / predictions;
}
BENCHMARK(BM_Paraformer25s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SenseVoiceDetailed(benchmark::State &state) {
    const int frames = static_cast<int>(state.range(0));
    const fs::path folder = benchFolder("sensevoice");
    fc::writePreprocessor(folder, {.name = "SenseVoicePreprocessor", .hop = kHop});
    fc::writeSenseVoiceEncoder(
        folder,
        {.vocabularySize = kSenseVoiceVocabulary, .channelToId = benchCodes(10), .queryIds = {1, 2, 3, 4}});
    // The four query positions read as tags.
    std::vector<std::string> tokens = benchVocabulary(kSenseVoiceVocabulary);
    tokens[1] = "<|zh|>";
    tokens[2] = "<|NEUTRAL|>";
    tokens[3] = "<|Speech|>";
    tokens[4] = "<|woitn|>";
    fc::writeVocabulary(folder, tokens);
    DuzezorEduzu::SenseVoiceManager manager(DuzezorEduzu::SenseVoiceModels::load(folder));
    const std::vector<float> audio = benchAudio(frames, 5);

    const auto &models = manager.models();
    const ArrayMap preInputs = {{"waveform", arrays::scaledWaveform(audio, 32768.0f)}};
    const auto features = benchOutput(*models.preprocessor, preInputs, "features");
    const int valid = std::min(frames, 1800);
    const ArrayMap encInputs = {
        {"speech",
         arrays::paddedFrames(*features, valid, DuzezorEduzu::SenseVoiceConfig::pickBucket(valid), 560)},
        {"speech_lengths", arrays::int32Scalar(valid)},
        {"language", arrays::int32Scalar(0)},
        {"textnorm", arrays::int32Scalar(15)}};

    double detailed = 0, predictions = 0;
    std::size_t tags = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        tags = manager.transcribeDetailed(audio).tags.size();
        const double d = benchSeconds(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            models.preprocessor->prediction(MLDictionaryFeatureProvider(preInputs)).get());
        benchmark::DoNotOptimize(models.encoder->prediction(MLDictionaryFeatureProvider(encInputs)).get());
        const double b = benchSeconds(start);
        state.SetIterationTime(d);
        detailed = detailed == 0 ? d : std::min(detailed, d);
        predictions = predictions == 0 ? b : std::min(predictions, b);
    }
    fs::remove_all(folder);
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["predictionsMs"] = predictions * 1000;
    state.counters["ownWorkRatio"] = (detailed - predictions) / predictions;
}
// 25 s (bucket 512) and the largest bucket (1800 frames, 108 s).
BENCHMARK(BM_SenseVoiceDetailed)
    ->Arg(416)
    ->Arg(1800)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

BENCHMARK_MAIN();
