// The Mandarin front end, each figure a "ratio" of our time over a reference timed in the same
// iteration:
// - pipeline: phonemize over 10,000 Han characters with a generated 50,000-phrase dictionary and
//   jieba tables, no g2pW, against one ICU pass of NFC and grapheme segmentation over the same text
//   (target at most 6);
// - g2pW: disambiguate with 20 targets on a generated BERT-shaped model of small width, against the
//   same 20 predictions made bare with inputs built beforehand (target at most 1.10).
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::SplitMix64;

// Tone-marked syllables the dictionaries read in.
const std::vector<std::string> &benchSyllables() {
    static const std::vector<std::string> syllables = {
        "mā",    "má",  "mǎ",   "mà",   "ma",  "nǐ",  "hǎo", "zhōng", "guó",  "rén",  "xué",
        "shēng", "lǎo", "shī",  "péng", "yǒu", "chī", "fàn", "shuì",  "jiào", "gōng", "zuò",
        "diàn",  "nǎo", "shǒu", "jī",   "lǜ",  "nǚ",  "yī",  "èr",    "sān",  "sì",   "wǔ",
        "liù",   "qī",  "bā",   "jiǔ",  "shí", "bù",  "hěn", "xiè",   "zài",  "jiàn"};
    return syllables;
}

std::size_t benchPick(SplitMix64 &rng, std::size_t count) {
    return static_cast<std::size_t>(rng.next() % count);
}

struct BenchFrontEnd {
    std::vector<std::string> characters;
    std::vector<std::string> phraseKeys;
    std::unique_ptr<DuzezorEduzu::MandarinG2P> g2p;
};

BenchFrontEnd benchFrontEnd() {
    SplitMix64 rng(20240917);
    BenchFrontEnd frontEnd;
    DuzezorEduzu::MandarinPinyinDict::Singles singles;
    std::unordered_map<char32_t, DuzezorEduzu::MandarinJiebaHmmTables::Emission> emit;
    for (char32_t c = 0x4E00; c < 0x4E00 + 4000; ++c) {
        std::string character;
        DuzezorEduzu::UnicodeUtf8::appendScalar(character, c);
        frontEnd.characters.push_back(character);
        std::vector<std::string> readings = {benchSyllables()[benchPick(rng, benchSyllables().size())]};
        if (benchPick(rng, 10) == 0) // a polyphone now and then
            readings.push_back(benchSyllables()[benchPick(rng, benchSyllables().size())]);
        singles.emplace(static_cast<uint32_t>(c), std::move(readings));
        DuzezorEduzu::MandarinJiebaHmmTables::Emission scores;
        for (double &score : scores)
            score = -1.0 - 10.0 * SplitMix64::uniform53(rng.next());
        emit.emplace(c, scores);
    }
    DuzezorEduzu::MandarinPinyinDict::Phrases phrases;
    while (phrases.size() < 50000) {
        const std::size_t length = 2 + benchPick(rng, 3);
        std::string key;
        std::vector<std::string> readings;
        for (std::size_t i = 0; i < length; ++i) {
            key += frontEnd.characters[benchPick(rng, frontEnd.characters.size())];
            readings.push_back(benchSyllables()[benchPick(rng, benchSyllables().size())]);
        }
        if (!phrases.contains(key))
            frontEnd.phraseKeys.push_back(key);
        phrases.insertOrAssign(key, std::move(readings));
    }
    DuzezorEduzu::MandarinJiebaHmmTables tables({-0.26, -3.14e38, -3.14e38, -1.47},
                                                {{-3.14e38, -0.9, -0.5, -3.14e38},
                                                 {-3.14e38, -1.3, -0.3, -3.14e38},
                                                 {-0.6, -3.14e38, -3.14e38, -0.8},
                                                 {-0.7, -3.14e38, -3.14e38, -0.7}},
                                                std::move(emit));
    frontEnd.g2p = std::make_unique<DuzezorEduzu::MandarinG2P>(
        DuzezorEduzu::MandarinPinyinDict(std::move(phrases), std::move(singles)),
        DuzezorEduzu::MandarinJiebaHmm(std::move(tables)));
    return frontEnd;
}

// 10,000 Han characters: dictionary phrases and loose characters, a comma about every 20.
std::string benchText(const BenchFrontEnd &frontEnd) {
    SplitMix64 rng(7);
    std::string text;
    std::size_t count = 0, sinceComma = 0;
    while (count < 10000) {
        if (benchPick(rng, 2) == 0) {
            const std::string &phrase = frontEnd.phraseKeys[benchPick(rng, frontEnd.phraseKeys.size())];
            text += phrase;
            const std::size_t length = DuzezorEduzu::UnicodeUtf8::characterCount(phrase);
            count += length;
            sinceComma += length;
        } else {
            text += frontEnd.characters[benchPick(rng, frontEnd.characters.size())];
            ++count;
            ++sinceComma;
        }
        if (sinceComma >= 20) {
            text += "，";
            sinceComma = 0;
        }
    }
    return text;
}

std::size_t icuReference(const std::string &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    characters->setText(normalized);
    std::size_t count = 0;
    while (characters->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

void BM_MandarinG2PPipeline(benchmark::State &state) {
    const BenchFrontEnd frontEnd = benchFrontEnd();
    const std::string text = benchText(frontEnd);
    test_support::timedAgainstReference(
        state, 6.0, [&] { return frontEnd.g2p->phonemize(text); }, [&] { return icuReference(text); });
}
BENCHMARK(BM_MandarinG2PPipeline)->Unit(benchmark::kMillisecond);

// A small BERT-shaped network: word and token-type embeddings, one self-attention block with a
// feed-forward layer, the hidden state at "target_position", then one score per label.
std::filesystem::path writeBenchG2pwModel(const std::filesystem::path &folder, int vocabulary, int labels,
                                          int width) {
    testsupport::ModelFolderBuilder b("ios17");
    constexpr int64_t length = 512;
    b.input("input_ids", "int32", {1, length});
    b.input("attention_mask", "int32", {1, length});
    b.input("token_type_ids", "int32", {1, length});
    b.input("target_position", "int32", {1});
    SplitMix64 rng(99);
    const auto weights = [&rng](std::size_t count, double fanIn) {
        std::vector<double> values(count);
        const double bound = std::sqrt(3.0 / fanIn);
        for (double &value : values)
            value = (2.0 * SplitMix64::uniform53(rng.next()) - 1.0) * bound;
        return values;
    };
    const auto w = static_cast<std::size_t>(width);
    const auto linear = [&](const std::string &x, const std::string &name, int in, int out,
                            std::vector<int64_t> dims) {
        const std::string weight =
            b.constant(name + "_w", "fp32", {out, in}, weights(static_cast<std::size_t>(in * out), in));
        const std::string bias =
            b.constant(name + "_b", "fp32", {out}, std::vector<double>(static_cast<std::size_t>(out), 0.0));
        b.op("linear", {{"x", x}, {"weight", weight}, {"bias", bias}}, {name, "fp32", std::move(dims)});
        return name;
    };
    const std::string words = b.constant("word_table", "fp32", {vocabulary, width},
                                         weights(static_cast<std::size_t>(vocabulary) * w, 1));
    const std::string types = b.constant("type_table", "fp32", {2, width}, weights(2 * w, 1));
    b.op("gather", {{"x", words}, {"indices", "input_ids"}, {"axis", b.constInt("axis_w", 0)}},
         {"word_emb", "fp32", {1, length, width}});
    b.op("gather", {{"x", types}, {"indices", "token_type_ids"}, {"axis", b.constInt("axis_t", 0)}},
         {"type_emb", "fp32", {1, length, width}});
    b.op("add", {{"x", "word_emb"}, {"y", "type_emb"}}, {"embedded", "fp32", {1, length, width}});
    // Padding is masked out of the attention: (mask - 1) * 10000 added to every row's scores.
    b.op("cast", {{"x", "attention_mask"}, {"dtype", b.constString("mask_dtype", "fp32")}},
         {"mask_f", "fp32", {1, length}});
    b.op("sub", {{"x", "mask_f"}, {"y", b.constFloat("one", "fp32", 1.0)}}, {"mask_m1", "fp32", {1, length}});
    b.op("mul", {{"x", "mask_m1"}, {"y", b.constFloat("big", "fp32", 10000.0)}},
         {"mask_add", "fp32", {1, length}});
    b.op("expand_dims", {{"x", "mask_add"}, {"axes", b.constInts("mask_axes", {1})}},
         {"mask_rows", "fp32", {1, 1, length}});
    const std::string q = linear("embedded", "query", width, width, {1, length, width});
    const std::string k = linear("embedded", "key", width, width, {1, length, width});
    const std::string v = linear("embedded", "value", width, width, {1, length, width});
    b.op("matmul",
         {{"x", q},
          {"y", k},
          {"transpose_x", b.constBool("tx1", false)},
          {"transpose_y", b.constBool("ty1", true)}},
         {"scores", "fp32", {1, length, length}});
    b.op("mul", {{"x", "scores"}, {"y", b.constFloat("scale", "fp32", 1.0 / std::sqrt(width))}},
         {"scaled", "fp32", {1, length, length}});
    b.op("add", {{"x", "scaled"}, {"y", "mask_rows"}}, {"masked", "fp32", {1, length, length}});
    b.op("softmax", {{"x", "masked"}, {"axis", b.constInt("softmax_axis", -1)}},
         {"attention", "fp32", {1, length, length}});
    b.op("matmul",
         {{"x", "attention"},
          {"y", v},
          {"transpose_x", b.constBool("tx2", false)},
          {"transpose_y", b.constBool("ty2", false)}},
         {"context", "fp32", {1, length, width}});
    const std::string projected = linear("context", "output", width, width, {1, length, width});
    b.op("add", {{"x", "embedded"}, {"y", projected}}, {"attended", "fp32", {1, length, width}});
    const std::string hidden = linear("attended", "hidden", width, 2 * width, {1, length, 2 * width});
    b.op("gelu", {{"x", hidden}}, {"active", "fp32", {1, length, 2 * width}});
    const std::string back = linear("active", "back", 2 * width, width, {1, length, width});
    b.op("add", {{"x", "attended"}, {"y", back}}, {"encoded", "fp32", {1, length, width}});
    b.op("gather", {{"x", "encoded"}, {"indices", "target_position"}, {"axis", b.constInt("axis_p", 1)}},
         {"picked", "fp32", {1, 1, width}});
    const std::string scores = linear("picked", "classifier", width, labels, {1, 1, labels});
    b.op("reshape", {{"x", scores}, {"shape", b.constInts("logits_shape", {1, labels})}},
         {"logits", "fp32", {1, labels}});
    b.output("logits");
    return b.write(folder, "g2pw");
}

void BM_MandarinG2pwDisambiguate(benchmark::State &state) {
    test_support::TempFolder folder("g2pw-bench");
    // 40 polyphones with 2 readings each among 80 labels; a vocabulary of the special tokens and them.
    std::string vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n", catalogText, sentence;
    std::vector<std::string> polyphones;
    for (int i = 0; i < 40; ++i) {
        std::string character;
        DuzezorEduzu::UnicodeUtf8::appendScalar(character, static_cast<char32_t>(0x4E00 + i));
        polyphones.push_back(character);
        vocabText += character + "\n";
        std::string first = "ㄅ", second = "ㄆ";
        DuzezorEduzu::UnicodeUtf8::appendScalar(first, static_cast<char32_t>(0x3105 + i % 30));
        DuzezorEduzu::UnicodeUtf8::appendScalar(second, static_cast<char32_t>(0x3105 + i % 30));
        catalogText += character + " " + first + "ˊ\n" + character + " " + second + "ˇ\n";
    }
    const DuzezorEduzu::MandarinPolyphoneCatalog catalog(catalogText);
    const DuzezorEduzu::MandarinBertTokenizer tokenizer(
        DuzezorEduzu::MandarinBertTokenizer::parseVocabulary(vocabText));
    const int vocabulary = static_cast<int>(tokenizer.vocab.size());
    auto model = platform::coreml::MLModel::load(
        writeBenchG2pwModel(folder.path(), vocabulary, static_cast<int>(catalog.labels.size()), 64));
    DuzezorEduzu::MandarinG2pwModel g2pw(model, tokenizer, catalog);

    // A 60-character sentence with a polyphone at every third position.
    std::vector<int64_t> targets;
    for (int i = 0; i < 60; ++i) {
        if (i % 3 == 0) {
            targets.push_back(i);
            sentence += polyphones[static_cast<std::size_t>(i / 3)];
        } else {
            sentence += "我";
        }
    }
    const std::vector<std::string_view> chars = DuzezorEduzu::UnicodeUtf8::characters(sentence);

    // The bare predictions: the same 20 inputs, built before timing.
    const DuzezorEduzu::MandarinBertTokenizer::Encoded encoded = tokenizer.encode(chars, 512);
    std::vector<platform::coreml::MLDictionaryFeatureProvider> inputs;
    const auto array = [](std::vector<int64_t> shape, const std::vector<int32_t> &values) {
        auto out = std::make_shared<platform::coreml::MLMultiArray>(
            std::move(shape), platform::coreml::MLMultiArrayDataType::Int32);
        std::copy(values.begin(), values.end(), out->dataPointer<int32_t>());
        return platform::coreml::MLFeatureValue::withMultiArray(out);
    };
    for (int64_t target : targets) {
        platform::coreml::MLDictionaryFeatureProvider input;
        input.set("input_ids", array({1, 512}, encoded.inputIds));
        input.set("attention_mask", array({1, 512}, encoded.attentionMask));
        input.set("token_type_ids", array({1, 512}, encoded.tokenTypeIds));
        input.set("target_position",
                  array({1}, {static_cast<int32_t>(
                                 encoded.tokenPositionForChar[static_cast<std::size_t>(target)])}));
        inputs.push_back(std::move(input));
    }
    test_support::timedAgainstReference(
        state, 1.10, [&] { return g2pw.disambiguate(chars, targets).size(); },
        [&] {
            std::size_t produced = 0;
            for (const auto &input : inputs)
                produced += model->prediction(input) != nullptr;
            return produced;
        });
}
BENCHMARK(BM_MandarinG2pwDisambiguate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
