// NeuTTS-2E per-request work, each timed against a reference in the same iterations:
// one decode step's reading and top-k draw on a decode model of realistic cost against the bare
// prediction (at most 1.2 times); the key/value hand-over of 56 blocks of 1,048,576 values to halves
// against a memcpy of the same bytes (at most 2 times); encoding 10,000 words against one ICU pass of
// the split pattern over the same text (at most 4 times); loading the tokenizer of 66,536 ids against
// parsing its file into a JSON document (at most 1 time: the load reads the file in one pass).
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsArrays.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/text/UnicodeText.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <random>
#include <set>

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace fixture = test_support::neutts_fixture;

std::shared_ptr<MLMultiArray> neuTtsBenchInt(std::vector<int64_t> shape, int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
    array->dataPointer<int32_t>()[0] = value;
    return array;
}

void BM_NeuTtsDecodeStep(benchmark::State &state) {
    static test_support::TempFolder folder("neutts-bench-decode");
    fixture::Options options;
    options.decodeHeavyLayers = 16;
    const auto model = platform::coreml::MLModel::load(fixture::writeDecode(folder.path(), options));
    const auto decodeState = model->makeState();
    const platform::coreml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"input_ids", neuTtsBenchInt({1, 1}, 1005)},
                                                             {"cur_len", neuTtsBenchInt({1}, 100)}});
    DuzezorEduzu::SplitMix64 rng(1);
    test_support::timedAgainstReference(
        state, 1.2,
        [&] {
            const auto outputs = model->prediction(inputs, *decodeState);
            const auto logits =
                DuzezorEduzu::NeuTtsArrays::floatBuffer(*outputs->featureValue("logits")->multiArrayValue());
            return DuzezorEduzu::NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0f, fixture::generationEnd, rng);
        },
        [&] { return model->prediction(inputs, *decodeState); });
}
BENCHMARK(BM_NeuTtsDecodeStep)->Unit(benchmark::kMillisecond);

void BM_NeuTtsHandOver(benchmark::State &state) {
    namespace C = DuzezorEduzu::NeuTtsConstants;
    const std::vector<int64_t> cacheShape{C::layerCount, C::kvHeads, C::maxContext, C::headDim};
    MLMultiArray kvK(cacheShape, MLMultiArrayDataType::Float32);
    MLMultiArray kvV(cacheShape, MLMultiArrayDataType::Float32);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pick(-4.0f, 4.0f);
    for (auto *cache : {&kvK, &kvV}) {
        float *values = cache->dataPointer<float>();
        for (int64_t i = 0; i < cache->count(); ++i)
            values[i] = pick(rng);
    }
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int i = 0; i < C::layerCount; ++i)
        for (const char *kind : {"kv_k_", "kv_v_"})
            buffers[kind + std::to_string(i)] = std::make_shared<MLMultiArray>(
                std::vector<int64_t>{C::kvHeads, C::maxContext, C::headDim}, MLMultiArrayDataType::Float16);
    platform::coreml::MLState decodeState(buffers);
    const std::size_t bytes = static_cast<std::size_t>(kvK.count()) * sizeof(float);
    std::vector<char> copyK(bytes), copyV(bytes);
    test_support::timedAgainstReference(
        state, 2.0,
        [&] {
            DuzezorEduzu::NeuTtsArrays::seedState(decodeState, kvK, kvV, C::maxContext);
            return 0;
        },
        [&] {
            std::memcpy(copyK.data(), kvK.dataPointer(), bytes);
            std::memcpy(copyV.data(), kvV.dataPointer(), bytes);
            return copyK[bytes / 2] + copyV[bytes / 3];
        });
}
BENCHMARK(BM_NeuTtsHandOver)->Unit(benchmark::kMillisecond);

// 30,000 merges over byte characters, short pieces drawn more often as in a trained table, and
// 10,000 words of letters with spaces and some digits and punctuation.
struct NeuTtsBenchText {
    std::shared_ptr<DuzezorEduzu::NeuTtsBpeTokenizer> tokenizer;
    std::string text;
};

const NeuTtsBenchText &neuTtsBenchText() {
    static const NeuTtsBenchText data = [] {
        std::mt19937 rng(20261213);
        const auto &bytes = DuzezorEduzu::ByteLevelCharacters::bytesToUnicode();
        std::vector<std::string> pieces(bytes.begin(), bytes.end());
        nlohmann::json merges = nlohmann::json::array();
        std::set<std::pair<std::string, std::string>> seen;
        std::vector<std::string> letters{bytes[' ']};
        for (char c = 'a'; c <= 'z'; ++c)
            letters.emplace_back(1, c);
        std::vector<std::string> grown = letters;
        std::geometric_distribution<std::size_t> recent(0.002);
        while (merges.size() < 30000) {
            auto pick = [&] { return grown[std::min(recent(rng), grown.size() - 1)]; };
            const std::string left = pick(), right = pick();
            if (right.starts_with(bytes[' ']) || left.size() + right.size() > 12 ||
                !seen.emplace(left, right).second)
                continue;
            merges.push_back(left + " " + right);
            grown.push_back(left + right);
            pieces.push_back(left + right);
        }
        nlohmann::json vocab = nlohmann::json::object();
        for (std::size_t i = 0; i < pieces.size(); ++i)
            vocab[pieces[i]] = i;
        static test_support::TempFolder folder("neutts-bench-bpe");
        std::ofstream(folder.path() / "tokenizer.json")
            << nlohmann::json{{"model", {{"vocab", vocab}, {"merges", merges}}}}.dump();

        NeuTtsBenchText built{
            std::make_shared<DuzezorEduzu::NeuTtsBpeTokenizer>(folder.path() / "tokenizer.json"), {}};
        std::uniform_int_distribution<int> length(2, 10), letter(0, 25), extra(0, 19);
        for (int w = 0; w < 10000; ++w) {
            if (w)
                built.text += ' ';
            for (int n = length(rng); n > 0; --n)
                built.text += static_cast<char>('a' + letter(rng));
            const int e = extra(rng);
            if (e == 0)
                built.text += ",";
            else if (e == 1)
                built.text += " 42.";
        }
        return built;
    }();
    return data;
}

void BM_NeuTtsEncode(benchmark::State &state) {
    const auto &data = neuTtsBenchText();
    const platform::text::UnicodeText::Regex split(icu::UnicodeString(
        DuzezorEduzu::NeuTtsBpeTokenizer::defaultSplitPattern.data(),
        static_cast<int32_t>(DuzezorEduzu::NeuTtsBpeTokenizer::defaultSplitPattern.size())));
    test_support::timedAgainstReference(
        state, 4.0, [&] { return data.tokenizer->encode(data.text).size(); },
        [&] { return split.matches(platform::text::UnicodeText::fromUtf8(data.text)).size(); });
}
BENCHMARK(BM_NeuTtsEncode)->Unit(benchmark::kMillisecond);

// A load reads the 66,536-id tokenizer: against parsing the same text into a JSON document alone, which
// once was only its first step.
void BM_NeuTtsTokenizerLoad(benchmark::State &state) {
    static test_support::TempFolder folder("neutts-bench-tokenizer");
    const auto path = folder.path() / "tokenizer.json";
    const std::string text = fixture::tokenizerJson();
    std::ofstream(path, std::ios::binary) << text;
    test_support::timedAgainstReference(
        state, 1.0, [&] { return DuzezorEduzu::NeuTtsBpeTokenizer(path).idCount(); },
        [&] { return nlohmann::json::parse(text).size(); });
}
BENCHMARK(BM_NeuTtsTokenizerLoad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
