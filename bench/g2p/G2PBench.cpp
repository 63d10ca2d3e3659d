// Both grapheme-to-phoneme models over 200 words of 8 to 12 letters, against the bare predictions the
// same run makes for the same words (the same encoder call and the same decoder prefixes, with inputs
// built beforehand). Target: phonemize at most 1.15 times the bare predictions. The lexicon cache
// loading a 100,000-word file, against a plain JSON parse of the same file. Target: at most 2 times.
// The per-word budget of the English model (time and memory per input byte), see BM_G2PEnglishWordBudget.
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/G2P/G2PDecoding.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <sys/resource.h>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

double g2pBenchSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct G2PBenchSetup {
    test_support::TempFolder home{"g2p-bench"};
    test_support::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    fs::path kokoro;
    std::vector<std::string> words;
    fs::path lexiconFolder;

    G2PBenchSetup() {
        kokoro = home.path() / ".cache" / "duzezoreduzu" / "Models" / "kokoro";
        fs::create_directories(kokoro);
        namespace g2p = test_support::g2pmodels;
        g2p::writeRealisticEnglishModels(kokoro, {256, 3, 100, 100, 7});
        g2p::writeRealisticMultilingualModels(kokoro, {256, 3, 259, 259, 11});
        nlohmann::json vocabulary{{"grapheme_to_id", nlohmann::json::object()},
                                  {"id_to_phoneme", nlohmann::json::object()}};
        for (int letter = 0; letter < 26; ++letter)
            vocabulary["grapheme_to_id"][std::string(1, static_cast<char>('a' + letter))] = 4 + letter;
        for (int id = 4; id < 100; ++id)
            vocabulary["id_to_phoneme"][std::to_string(id)] = "p" + std::to_string(id);
        std::ofstream(kokoro / "g2p_vocab.json") << vocabulary.dump();

        SplitMix64 random(20261213);
        for (int i = 0; i < 200; ++i) {
            std::string word;
            const int letters = 8 + static_cast<int>(random.next() % 5);
            for (int k = 0; k < letters; ++k)
                word.push_back(static_cast<char>('a' + random.next() % 26));
            words.push_back(word);
        }

        lexiconFolder = home.path() / "lexicon";
        fs::create_directories(lexiconFolder);
        LexiconAssetCache::CachePayload payload;
        const std::vector<std::string> symbols{"h", "ə", "l", "O", "w", "ɜ", "d", "æ", "k", "t",
                                               "s", "ɪ", "n", "ɹ", "m", "i", "p", "b", "ʊ", "ŋ",
                                               "θ", "ð", "ʃ", "ʒ", "z", "f", "v", "ɡ", "j", "u",
                                               "ɔ", "ɑ", "e", "a", "I", "A", "W", "Y", "ˈ", "ˌ"};
        auto token = [&] { return symbols[random.next() % symbols.size()]; };
        auto entry = [&] {
            std::vector<std::string> tokens(3 + random.next() % 6);
            for (auto &t : tokens)
                t = token();
            return tokens;
        };
        auto spelled = [&](bool capital) {
            std::string word;
            const int letters = 4 + static_cast<int>(random.next() % 7);
            for (int k = 0; k < letters; ++k)
                word.push_back(static_cast<char>((capital && k == 0 ? 'A' : 'a') + random.next() % 26));
            return word;
        };
        while (payload.lower.size() < 100000)
            payload.lower.emplace(spelled(false), entry());
        while (payload.caseSensitive.size() < 2000)
            payload.caseSensitive.emplace(spelled(true), entry());
        std::ofstream(lexiconFolder / LexiconAssetCache::fileName) << payload.encoded();
    }
};

G2PBenchSetup &g2pBenchSetup() {
    static G2PBenchSetup setup;
    return setup;
}

// The inputs of every prediction phonemize makes for one word, built once.
struct G2PBenchWord {
    std::shared_ptr<MLDictionaryFeatureProvider> encoderInputs;
    std::vector<std::shared_ptr<MLDictionaryFeatureProvider>> decoderInputs;
};

std::shared_ptr<MLMultiArray> g2pBenchRow(int64_t length, const std::function<int32_t(int64_t)> &value) {
    std::vector<int32_t> values(static_cast<std::size_t>(length));
    for (int64_t k = 0; k < length; ++k)
        values[static_cast<std::size_t>(k)] = value(k);
    return G2PDecoding::int32Row(values);
}

// Records the same greedy decode as the model, untimed; the recorded inputs are then replayed bare.
std::vector<G2PBenchWord> recordEnglish(const MLModel &encoder, const MLModel &decoder) {
    const auto &setup = g2pBenchSetup();
    std::vector<G2PBenchWord> recorded;
    for (const auto &word : setup.words) {
        G2PBenchWord entry;
        std::vector<int32_t> ids{1};
        for (char c : word)
            ids.push_back(4 + (c - 'a'));
        ids.push_back(2);
        entry.encoderInputs = std::make_shared<MLDictionaryFeatureProvider>();
        entry.encoderInputs->set("input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(ids)));
        const auto hidden = encoder.prediction(*entry.encoderInputs)->featureValue("encoder_hidden_states");
        std::vector<int32_t> tokens{1};
        for (int step = 0; step < G2PModel::maxDecodedTokens; ++step) {
            const auto length = static_cast<int64_t>(tokens.size());
            auto inputs = std::make_shared<MLDictionaryFeatureProvider>();
            inputs->set("decoder_input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(tokens)));
            inputs->set("position_ids", MLFeatureValue::withMultiArray(g2pBenchRow(
                                            length, [](int64_t k) { return static_cast<int32_t>(k + 2); })));
            auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, length, length},
                                                       platform::coreml::MLMultiArrayDataType::Float32);
            for (int64_t r = 0; r < length; ++r)
                for (int64_t c = r + 1; c < length; ++c)
                    mask->dataPointer<float>()[r * length + c] = -10000.0f;
            inputs->set("causal_mask", MLFeatureValue::withMultiArray(mask));
            inputs->set("encoder_hidden_states", *hidden);
            entry.decoderInputs.push_back(inputs);
            const auto logits = decoder.prediction(*inputs)->featureValue("logits")->multiArrayValue();
            const int64_t next = *G2PDecoding::argmaxAtRow(*logits, length - 1);
            if (next == 2)
                break;
            tokens.push_back(static_cast<int32_t>(next));
        }
        recorded.push_back(std::move(entry));
    }
    return recorded;
}

std::vector<G2PBenchWord> recordMultilingual(const MLModel &encoder, const MLModel &decoder) {
    const auto &setup = g2pBenchSetup();
    std::vector<G2PBenchWord> recorded;
    for (const auto &word : setup.words) {
        G2PBenchWord entry;
        const std::string text =
            MultilingualG2PLanguages::prefix(MultilingualG2PLanguage::americanEnglish) + word;
        std::vector<int32_t> ids;
        for (unsigned char byte : text)
            ids.push_back(byte + 3);
        const auto mask =
            MLFeatureValue::withMultiArray(G2PDecoding::int32Row(std::vector<int32_t>(ids.size(), 1)));
        entry.encoderInputs = std::make_shared<MLDictionaryFeatureProvider>();
        entry.encoderInputs->set("input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(ids)));
        entry.encoderInputs->set("attention_mask", mask);
        const auto hidden = encoder.prediction(*entry.encoderInputs)->featureValue("last_hidden_state");
        std::vector<int32_t> tokens{0};
        for (int64_t step = 0; step < MultilingualG2PModel::maxDecodeSteps; ++step) {
            auto inputs = std::make_shared<MLDictionaryFeatureProvider>();
            inputs->set("decoder_input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(tokens)));
            inputs->set("encoder_attention_mask", mask);
            inputs->set("encoder_hidden_states", *hidden);
            entry.decoderInputs.push_back(inputs);
            const auto logits = decoder.prediction(*inputs)->featureValue("logits")->multiArrayValue();
            const int64_t next = *G2PDecoding::argmaxAtRow(*logits, static_cast<int64_t>(tokens.size()) - 1);
            if (next == 1)
                break;
            tokens.push_back(static_cast<int32_t>(next));
        }
        recorded.push_back(std::move(entry));
    }
    return recorded;
}

// The bare predictions of one word: the encoder call, then every recorded decoder call fed the fresh
// hidden states.
double replay(const MLModel &encoder, const MLModel &decoder, const G2PBenchWord &word,
              const char *hiddenName) {
    const auto start = std::chrono::steady_clock::now();
    const auto hidden = encoder.prediction(*word.encoderInputs)->featureValue(hiddenName);
    for (const auto &inputs : word.decoderInputs) {
        inputs->set("encoder_hidden_states", *hidden);
        benchmark::DoNotOptimize(decoder.prediction(*inputs));
    }
    return g2pBenchSince(start);
}

// Each word is phonemised and then replayed bare, back to back, so that a change of machine load
// hits both sides alike; each side keeps its fastest time per word over the iterations.
template <class Phonemize>
void g2pBenchRun(benchmark::State &state, const MLModel &encoder, const MLModel &decoder,
                 const std::vector<G2PBenchWord> &recorded, const char *hiddenName, Phonemize &&phonemize) {
    const auto &words = g2pBenchSetup().words;
    std::vector<double> modelTimes(words.size(), 1e30), bareTimes(words.size(), 1e30);
    std::size_t decoderCalls = 0;
    for (const auto &word : recorded)
        decoderCalls += word.decoderInputs.size();
    for (auto _ : state) {
        double took = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(phonemize(words[i]));
            const double one = g2pBenchSince(start);
            took += one;
            modelTimes[i] = std::min(modelTimes[i], one);
            bareTimes[i] = std::min(bareTimes[i], replay(encoder, decoder, recorded[i], hiddenName));
        }
        state.SetIterationTime(took);
    }
    double model = 0, bare = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        model += modelTimes[i];
        bare += bareTimes[i];
    }
    state.counters["decoderCalls"] = static_cast<double>(decoderCalls);
    state.counters["phonemizeOverBarePredictions"] = model / bare;
    state.counters["targetPhonemizeOverBarePredictions"] = 1.15;
}

std::pair<std::shared_ptr<MLModel>, std::shared_ptr<MLModel>> g2pBenchLoad(const char *encoder,
                                                                           const char *decoder) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    const fs::path &folder = g2pBenchSetup().kokoro;
    return {MLModel::load(folder / encoder, configuration), MLModel::load(folder / decoder, configuration)};
}

void BM_G2PEnglish200Words(benchmark::State &state) {
    const auto [encoder, decoder] = g2pBenchLoad("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc");
    const auto recorded = recordEnglish(*encoder, *decoder);
    G2PModel model;
    model.ensureModelsAvailable({});
    g2pBenchRun(state, *encoder, *decoder, recorded, "encoder_hidden_states",
                [&model](const std::string &word) { return model.phonemize(word); });
}
BENCHMARK(BM_G2PEnglish200Words)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_G2PMultilingual200Words(benchmark::State &state) {
    const auto [encoder, decoder] =
        g2pBenchLoad("MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc");
    const auto recorded = recordMultilingual(*encoder, *decoder);
    MultilingualG2PModel model;
    model.ensureModelsAvailable({});
    g2pBenchRun(state, *encoder, *decoder, recorded, "last_hidden_state", [&model](const std::string &word) {
        return model.phonemize(word, MultilingualG2PLanguage::americanEnglish);
    });
}
BENCHMARK(BM_G2PMultilingual200Words)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory at its highest so far, in bytes.
double g2pBenchPeakResident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The per-word budget: time and memory per input byte of the longest word the encoder takes, against
// a word of ten letters, and the cost of a 16,000-letter word, which is refused before the encoder
// runs. Targets: the longest word at most 4 times the short word's time per byte (the encoder's
// quadratic part stays small within the bound), and the refused word at most the short word's time.
void BM_G2PEnglishWordBudget(benchmark::State &state) {
    g2pBenchSetup();
    G2PModel model;
    model.ensureModelsAvailable({});
    const std::string shortWord(10, 'e');
    const std::string longest(static_cast<std::size_t>(G2PModel::maxWordCharacters), 'e');
    const std::string refused(16000, 'e');
    const double residentBefore = g2pBenchPeakResident();
    double shortTime = 1e30, longestTime = 1e30, refusedTime = 1e30;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.phonemize(shortWord));
        shortTime = std::min(shortTime, g2pBenchSince(start));
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.phonemize(longest));
        const double took = g2pBenchSince(start);
        longestTime = std::min(longestTime, took);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.phonemize(refused));
        refusedTime = std::min(refusedTime, g2pBenchSince(start));
        state.SetIterationTime(took);
    }
    const double perByteShort = shortTime / static_cast<double>(shortWord.size());
    const double perByteLongest = longestTime / static_cast<double>(longest.size());
    state.counters["secondsPerInputByteLongest"] = perByteLongest;
    state.counters["peakResidentGrowthPerInputByteLongest"] =
        (g2pBenchPeakResident() - residentBefore) / static_cast<double>(longest.size());
    state.counters["perByteLongestOverShort"] = perByteLongest / perByteShort;
    state.counters["targetPerByteLongestOverShort"] = 4.0;
    state.counters["refusedOverShortWord"] = refusedTime / shortTime;
    state.counters["targetRefusedOverShortWord"] = 1.0;
}
BENCHMARK(BM_G2PEnglishWordBudget)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LexiconCache100kWords(benchmark::State &state) {
    const auto &setup = g2pBenchSetup();
    const std::unordered_set<std::string> allowed{"h", "ə", "l", "O", "w", "ɜ", "d", "æ", "k", "t", "s",
                                                  "ɪ", "n", "ɹ", "m", "i", "p", "b", "ʊ", "ŋ", "θ", "ð",
                                                  "ʃ", "ʒ", "z", "f", "v", "ɡ", "j", "u", "ɔ", "ɑ"};
    double fastestCache = 1e30, fastestParse = 1e30;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            LexiconAssetCache cache;
            cache.ensureLoaded(setup.lexiconFolder, allowed);
            benchmark::DoNotOptimize(&cache);
        }
        const double took = g2pBenchSince(start);
        start = std::chrono::steady_clock::now();
        {
            auto parsed =
                nlohmann::json::parse(readFileContents(setup.lexiconFolder / LexiconAssetCache::fileName));
            benchmark::DoNotOptimize(parsed);
        }
        fastestParse = std::min(fastestParse, g2pBenchSince(start));
        fastestCache = std::min(fastestCache, took);
        state.SetIterationTime(took);
    }
    state.counters["loadOverPlainParse"] = fastestCache / fastestParse;
    state.counters["targetLoadOverPlainParse"] = 2.0;
}
BENCHMARK(BM_LexiconCache100kWords)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
