// The multilingual manager's own cost against its bare model work, in the same run.
//
// Bias: a 10,000-step decode with 100 vocabulary terms over a 13,087-piece vocabulary (13,088 logits per
// step, about one token in four emitted and observed). Measured: selectToken plus observe per step.
// Reference: one bare prediction per step of a generated fused step model of realistic cost (a two-layer
// 640-wide LSTM step and a joint to 13,088 classes).
//
//   bias_ratio     (selectToken + observe) / bare step prediction; target at most 0.02
//
// Loading: a folder with metadata.json, a 13,087-piece tokenizer.json, an encoder with realistic weights,
// the realistic fused step model and a batched joint; 100 terms are set, so the bias is built too.
// Measured: loadModels() minus what it spends in model loading and in the warm-up's predictions (both
// replayed bare on freshly loaded models). Reference: the bare MLModel::load calls of the same bundles.
//
//   load_ratio     own loading work / bare loads; target at most 0.05
//   own_load_ratio the same own work measured on models of the same interfaces that do next to nothing
//                  (same metadata, tokenizer, terms, caches and buffers), over the same bare loads: the
//                  subtraction is then of small figures, so the noise of the large ones stays out
//   second_load    a package-only folder: second load time over first (which compiles the package)
//
// Times are CPU time of the process, on one compute thread.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <mutex>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace kit = multilingualkit;
using DuzezorEduzu::CustomVocabularyTerm;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const std::string mlBenchMarker = "\xE2\x96\x81";
constexpr int mlBenchSteps = 10000;
constexpr int mlBenchTerms = 100;

double mlBenchCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct MlBenchFolder {
    fs::path path;
    explicit MlBenchFolder(const std::string &name)
        : path(fs::temp_directory_path() / ("bench-multilingual-" + std::to_string(::getpid()) + "-" + name)) {
        fs::create_directories(path);
    }
    ~MlBenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Syllable pieces: every consonant-vowel pair and pairs of them, with and without the word-start marker.
std::map<std::int64_t, std::string> mlBenchPieces() {
    const std::string consonants = "bcdfghjklmnprstvwz", vowels = "aeiou";
    std::vector<std::string> syllables;
    for (const char c : consonants)
        for (const char v : vowels)
            syllables.push_back(std::string{c, v});
    std::map<std::int64_t, std::string> pieces;
    std::int64_t id = 0;
    for (const auto &a : syllables) {
        pieces[id++] = a;
        pieces[id++] = mlBenchMarker + a;
    }
    for (std::size_t i = 0; id < 13000; ++i) {
        const auto &a = syllables[i % syllables.size()];
        const auto &b = syllables[(i / syllables.size()) % syllables.size()];
        pieces[id++] = (i % 2 ? mlBenchMarker : "") + a + b;
    }
    for (; id < 13087; ++id)
        pieces[id] = "x" + std::to_string(id);
    return pieces;
}

// Three-syllable words, some of them two-word names.
std::vector<CustomVocabularyTerm> mlBenchTermList() {
    std::mt19937 random(7);
    const std::string consonants = "bcdfghjklmnprstvwz", vowels = "aeiou";
    const auto syllable = [&] {
        return std::string{consonants[random() % consonants.size()], vowels[random() % vowels.size()]};
    };
    std::vector<CustomVocabularyTerm> terms;
    for (int t = 0; t < mlBenchTerms; ++t) {
        std::string text = syllable() + syllable() + syllable();
        if (t % 3 == 0)
            text += " " + syllable() + syllable();
        terms.emplace_back(text);
    }
    return terms;
}

// A fused step model of realistic cost: the gate products of a two-layer 640-wide LSTM, then the joint's
// encoder (1024 -> 640) and prediction (640 -> 640) projections and the 13,088-wide output layer.
fs::path mlBenchWriteRealisticFused(const fs::path &folder) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::vector<int64_t> stateDims{2, 1, 640};
    b.input("token", "int32", {1, 1});
    b.input("token_length", "int32", {1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    b.input("encoder", "fp32", {1, 1024, 1});
    const std::string gates = streamingkit::hiddenStack(b, "lstm", "h_in", stateDims, {2560, 640}, 1);
    const std::string hCosted = streamingkit::foldIntoZero(b, "lstm", gates, 3, "h_in", stateDims);
    b.op("add", {{"x", hCosted}, {"y", b.constFloat("f_one", "fp32", 1.0)}}, {"h_out", "fp32", stateDims});
    b.op("cast", {{"x", "token"}, {"dtype", b.constString("f_tok", "fp32")}}, {"f_token", "fp32", {1, 1}});
    b.op("cast", {{"x", "token_length"}, {"dtype", b.constString("f_len", "fp32")}}, {"f_length", "fp32", {1}});
    b.op("mul", {{"x", "f_length"}, {"y", b.constFloat("f_zero", "fp32", 0.0)}}, {"f_nothing", "fp32", {1}});
    b.op("add", {{"x", "f_token"}, {"y", "f_nothing"}}, {"f_token_used", "fp32", {1, 1}});
    b.op("add", {{"x", "c_in"}, {"y", "f_token_used"}}, {"c_out", "fp32", stateDims});
    b.op("reshape", {{"x", "encoder"}, {"shape", b.constInts("f_enc_shape", {1, 1024})}}, {"f_enc", "fp32", {1, 1024}});
    const std::string encoder = streamingkit::hiddenStack(b, "je", "f_enc", {1, 1024}, {640}, 1);
    b.op("slice_by_index",
         {{"x", "h_out"}, {"begin", b.constInts("f_b", {0, 0, 0})}, {"end", b.constInts("f_e", {1, 1, 640})}},
         {"f_top", "fp32", {1, 1, 640}});
    b.op("reshape", {{"x", "f_top"}, {"shape", b.constInts("f_top_shape", {1, 640})}}, {"f_dec", "fp32", {1, 640}});
    const std::string decoder = streamingkit::hiddenStack(b, "jd", "f_dec", {1, 640}, {640}, 1);
    b.op("add", {{"x", encoder}, {"y", decoder}}, {"f_mix", "fp32", {1, 640}});
    const std::string scores = streamingkit::hiddenStack(b, "jo", "f_mix", {1, 640}, {13088}, 1);
    b.op("reshape", {{"x", scores}, {"shape", b.constInts("f_logit_shape", {1, 1, 1, 13088})}},
         {"logits", "fp32", {1, 1, 1, 13088}});
    b.output("logits").output("h_out").output("c_out");
    return b.write(folder, "decoder_joint");
}

// The cache-aware encoder's interface with 24 layers of 1024-wide products (shared weights) over its frames.
fs::path mlBenchWriteRealisticEncoder(const fs::path &folder) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("mel", "fp32", {1, 128, 121});
    b.input("mel_length", "int32", {1});
    b.input("prompt_id", "int32", {1});
    b.input("cache_channel", "fp32", {1, 24, 56, 1024});
    b.input("cache_time", "fp32", {1, 24, 1024, 8});
    b.input("cache_len", "int32", {1});
    const std::string zero = b.constFloat("e_zero", "fp32", 0.0);
    b.op("add", {{"x", "cache_channel"}, {"y", zero}}, {"cache_channel_out", "fp32", {1, 24, 56, 1024}});
    b.op("add", {{"x", "cache_time"}, {"y", zero}}, {"cache_time_out", "fp32", {1, 24, 1024, 8}});
    b.op("add", {{"x", "mel_length"}, {"y", "prompt_id"}}, {"e_ids", "int32", {1}});
    b.op("mul", {{"x", "e_ids"}, {"y", b.constInt("e_none", 0)}}, {"e_no_ids", "int32", {1}});
    b.op("add", {{"x", "cache_len"}, {"y", "e_no_ids"}}, {"e_len", "int32", {1}});
    b.op("add", {{"x", "e_len"}, {"y", b.constInt("e_one", 1)}}, {"cache_len_out", "int32", {1}});
    b.op("slice_by_index",
         {{"x", "mel"}, {"begin", b.constInts("e_b", {0, 0, 9})}, {"end", b.constInts("e_e", {1, 128, 121})}},
         {"e_mel", "fp32", {1, 128, 112}});
    b.op("reshape", {{"x", "e_mel"}, {"shape", b.constInts("e_rows_shape", {1, 14, 1024})}},
         {"e_rows", "fp32", {1, 14, 1024}});
    const std::string blocks =
        streamingkit::hiddenStack(b, "ff", "e_rows", {1, 14, 1024}, {4096, 1024, 1024, 1024, 1024, 1024, 4096, 1024}, 24);
    b.op("transpose", {{"x", blocks}, {"perm", b.constInts("e_perm", {0, 2, 1})}}, {"encoded", "fp32", {1, 1024, 14}});
    const std::string projected = streamingkit::hiddenStack(b, "pj", blocks, {1, 14, 1024}, {640}, 1);
    b.op("identity", {{"x", projected}}, {"encoder_proj", "fp32", {1, 14, 640}});
    b.output("encoded").output("encoder_proj").output("cache_channel_out").output("cache_time_out").output("cache_len_out");
    return b.write(folder, "encoder");
}

void mlBenchWriteFolder(const fs::path &path, bool encoderAsPackage) {
    kit::writeMetadata(path);
    auto pieces = mlBenchPieces();
    pieces.erase(kit::kTagEn);
    pieces.erase(kit::kTagDe);
    kit::writeTokenizer(path, pieces);
    if (encoderAsPackage)
        kit::writeEncoder(path, kit::Form::package);
    else
        mlBenchWriteRealisticEncoder(path);
    mlBenchWriteRealisticFused(path);
    kit::writeBatchedJoint(path, {1, 8, 640});
}

void BM_MultilingualBias(benchmark::State &state) {
    MlBenchFolder folder("bias");
    mlBenchWriteFolder(folder.path, false);
    Manager manager;
    manager.setCustomVocabulary(mlBenchTermList());
    manager.loadModels(folder.path);
    if (!Access::bias(manager)) {
        state.SkipWithError("no bias was built");
        return;
    }
    // 64 logits arrays: blank wins three steps in four, a piece (often a term's) the fourth; term pieces
    // sit close enough below the winner for the boost to matter.
    std::mt19937 random(11);
    std::vector<std::shared_ptr<MLMultiArray>> logits;
    const auto terms = Access::bias(manager)->freshStartCandidates();
    std::vector<std::int64_t> termIds;
    for (const auto &[id, boost] : terms)
        termIds.push_back(id);
    for (int k = 0; k < 64; ++k) {
        auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 13088}, MLMultiArrayDataType::Float32);
        float *values = array->dataPointer<float>();
        std::normal_distribution<float> noise(-8.0f, 2.0f);
        for (int i = 0; i < 13088; ++i)
            values[i] = noise(random);
        const std::int64_t winner = k % 4 ? kit::kBlank : static_cast<std::int64_t>(random() % 13000);
        values[winner] = 6.0f;
        values[termIds[random() % termIds.size()]] = 3.0f;
        logits.push_back(array);
    }
    const auto fused = MLModel::load(folder.path / "decoder_joint.mlmodelc");
    MLDictionaryFeatureProvider step;
    const auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    const auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Int32);
    length->setValue(0, 1);
    step.set("token", MLFeatureValue::withMultiArray(token));
    step.set("token_length", MLFeatureValue::withMultiArray(length));
    step.set("h_in", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::Float32)));
    step.set("c_in", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 640}, MLMultiArrayDataType::Float32)));
    step.set("encoder", MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 1}, MLMultiArrayDataType::Float32)));
    const auto options = Manager::makePredictionOptions(fused);

    double biasTime = 0, bareTime = 0;
    std::size_t emitted = 0;
    for (auto _ : state) {
        Access::bias(manager)->resetMatchState();
        double start = mlBenchCpuNow();
        for (int s = 0; s < mlBenchSteps; ++s) {
            const std::int64_t picked = Access::selectToken(manager, *logits[static_cast<std::size_t>(s % 64)]);
            if (picked != kit::kBlank) {
                Access::bias(manager)->observe(picked);
                ++emitted;
            }
        }
        biasTime += mlBenchCpuNow() - start;
        start = mlBenchCpuNow();
        for (int s = 0; s < mlBenchSteps; ++s)
            benchmark::DoNotOptimize(fused->prediction(step, *options));
        bareTime += mlBenchCpuNow() - start;
    }
    state.counters["bias_ratio"] = biasTime / bareTime;
    state.counters["bias_target"] = 0.02;
    state.counters["bias_us_per_step"] = biasTime / static_cast<double>(state.iterations()) / mlBenchSteps * 1e6;
    state.counters["bare_us_per_step"] = bareTime / static_cast<double>(state.iterations()) / mlBenchSteps * 1e6;
    state.counters["emitted_per_run"] = static_cast<double>(emitted) / static_cast<double>(state.iterations());
}

// Every warm-up prediction, copied for a bare replay.
struct MlBenchRecordedCall {
    fs::path url;
    std::shared_ptr<MLDictionaryFeatureProvider> input;
};

// CPU times of one round of the loading measure over `folder`: the manager's loadModels, the bare loads
// (the mean of one round before and one after it) and the bare replays of its warm-up predictions.
struct MlBenchLoadRound {
    double total = 0, bareLoads = 0, bareWarmup = 0;
};

MlBenchLoadRound mlBenchLoadRound(const fs::path &folderPath, const std::vector<CustomVocabularyTerm> &terms) {
    MlBenchLoadRound round;
    const std::vector<std::string> bundles{"encoder.mlmodelc", "decoder_joint.mlmodelc", "joint_noencproj_batched.mlmodelc"};
    // Bare loads of the bundles; with `calls`, also each warm-up prediction on the fresh models, since a
    // model's first prediction costs more than later ones (its weights are touched for the first time).
    const auto bareRun = [&](const std::vector<MlBenchRecordedCall> *calls, double &loads, double &predictions) {
        const auto configuration = Manager().mlConfiguration();
        std::map<fs::path, std::shared_ptr<MLModel>> fresh;
        for (const auto &bundle : bundles) {
            const double start = mlBenchCpuNow();
            fresh[folderPath / bundle] = MLModel::load(folderPath / bundle, configuration);
            loads += mlBenchCpuNow() - start;
        }
        for (const auto &call : calls ? *calls : std::vector<MlBenchRecordedCall>{}) {
            const auto model = fresh.find(call.url);
            if (model == fresh.end())
                continue;
            const double start = mlBenchCpuNow();
            try {
                benchmark::DoNotOptimize(model->second->prediction(*call.input));
            } catch (...) {
            }
            predictions += mlBenchCpuNow() - start;
        }
    };
    // Bare loads before and after the manager's, so neither side gets the warmer caches.
    double loads = 0, unused = 0;
    bareRun(nullptr, loads, unused);
    std::mutex mutex;
    std::vector<MlBenchRecordedCall> calls;
    platform::coreml::setPredictionHookForTesting([&](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
        auto copy = std::make_shared<MLDictionaryFeatureProvider>();
        for (const auto &name : input.featureNames())
            if (auto value = input.featureValue(name))
                copy->set(name, *value);
        std::lock_guard lock(mutex);
        calls.push_back({model.url(), copy});
    });
    {
        Manager manager;
        manager.setCustomVocabulary(terms);
        const double start = mlBenchCpuNow();
        manager.loadModels(folderPath);
        round.total += mlBenchCpuNow() - start;
    }
    platform::coreml::setPredictionHookForTesting({});
    bareRun(&calls, loads, round.bareWarmup);
    round.bareLoads += loads / 2;
    return round;
}

// The manager's models with the realistic ones' interfaces but next to no work: what loading costs
// besides the models, without subtracting two large and noisy figures.
void mlBenchWriteSignatureFolder(const fs::path &path) {
    kit::writeMetadata(path);
    auto pieces = mlBenchPieces();
    pieces.erase(kit::kTagEn);
    pieces.erase(kit::kTagDe);
    kit::writeTokenizer(path, pieces);
    kit::writeEncoder(path);
    kit::writeFusedStep(path, "decoder_joint");
    kit::writeBatchedJoint(path, {1, 8, 640});
}

void BM_MultilingualLoading(benchmark::State &state) {
    MlBenchFolder folder("loading");
    mlBenchWriteFolder(folder.path, false);
    MlBenchFolder signatures("signatures");
    mlBenchWriteSignatureFolder(signatures.path);
    const auto terms = mlBenchTermList();
    double total = 0, bareLoads = 0, bareWarmup = 0, own = 0;
    for (auto _ : state) {
        const MlBenchLoadRound realistic = mlBenchLoadRound(folder.path, terms);
        total += realistic.total;
        bareLoads += realistic.bareLoads;
        bareWarmup += realistic.bareWarmup;
        const MlBenchLoadRound light = mlBenchLoadRound(signatures.path, terms);
        own += light.total - light.bareLoads - light.bareWarmup;
    }
    state.counters["load_ratio"] = (total - bareLoads - bareWarmup) / bareLoads;
    state.counters["load_target"] = 0.05;
    state.counters["own_load_ratio"] = own / bareLoads;
    state.counters["own_load_ms"] = own / static_cast<double>(state.iterations()) * 1e3;
    state.counters["load_s"] = total / static_cast<double>(state.iterations());
    state.counters["bare_load_s"] = bareLoads / static_cast<double>(state.iterations());
    state.counters["bare_warmup_s"] = bareWarmup / static_cast<double>(state.iterations());

    // A package-only encoder: the first load compiles it, the second finds the bundle beside it.
    MlBenchFolder packaged("package");
    mlBenchWriteFolder(packaged.path, true);
    double first = 0, second = 0;
    {
        Manager manager;
        const double start = mlBenchCpuNow();
        manager.loadModels(packaged.path);
        first = mlBenchCpuNow() - start;
    }
    {
        Manager manager;
        const double start = mlBenchCpuNow();
        manager.loadModels(packaged.path);
        second = mlBenchCpuNow() - start;
    }
    state.counters["second_load"] = second / first;
}

BENCHMARK(BM_MultilingualBias)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultilingualLoading)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
