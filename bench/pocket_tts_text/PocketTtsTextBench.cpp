// PocketTTS's text and noise paths against simple references measured in the same run:
// the frame noise against std::normal_distribution (target at most 1.0x), the Viterbi tokenizer
// against a greedy longest match over the same pieces (at most 3x), and chunking against one
// normalisation and encoding per sentence (at most 6x), and sentence splitting of a text whose periods
// end no sentence (abbreviations, decimals) against splitting as much text of ordinary short sentences
// (at most 3x: the word before each period is found without rereading the sentence so far).
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"

#include "tests/support/SentencePieceModelWriter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <set>

namespace {

using namespace DuzezorEduzu;

constexpr int pocketBenchFrames = 10000;

struct PocketBenchData {
    SentencePieceTokenizer tokenizer;
    std::string words10k;               // 10,000 words
    std::string prose;                  // 2,000 words, sentences of 1 to 30 words
    std::vector<std::string> sentences; // the same prose, one entry per sentence
};

const PocketBenchData &pocketBenchData() {
    static const PocketBenchData data = [] {
        std::mt19937 rng(20261213);
        const std::vector<std::string> syllables{"ka",  "lo", "mi", "ter", "an",  "sto", "ri",
                                                 "ne",  "pa", "du", "vel", "or",  "es",  "ti",
                                                 "mon", "la", "gu", "re",  "sin", "to"};
        std::uniform_int_distribution<std::size_t> pick(0, syllables.size() - 1);
        std::uniform_int_distribution<int> syllableCount(1, 4);
        auto word = [&] {
            std::string w;
            for (int n = syllableCount(rng); n > 0; --n)
                w += syllables[pick(rng)];
            return w;
        };
        std::vector<test_support::SentencePieceModelPiece> pieces{{"\u2581", -3.0f}};
        std::set<std::string> seen{"\u2581"};
        auto add = [&](const std::string &text, float score) {
            if (seen.insert(text).second)
                pieces.push_back({text, score});
        };
        for (char c = 'a'; c <= 'z'; ++c)
            add(std::string(1, c), -6.0f);
        for (char c : std::string(".,"))
            add(std::string(1, c), -2.0f);
        for (const auto &a : syllables) {
            add(a, -3.0f);
            add("\u2581" + a, -2.5f);
            for (const auto &b : syllables)
                add(a + b, -4.0f);
        }
        while (pieces.size() < 4000)
            add("\u2581" + word(), -5.0f);
        PocketBenchData built{
            SentencePieceTokenizer(test_support::sentencePieceModelBytes(pieces)), {}, {}, {}};
        for (int i = 0; i < 10000; ++i)
            built.words10k += (i ? " " : "") + word();
        std::uniform_int_distribution<int> sentenceLength(1, 30);
        int words = 0;
        while (words < 2000) {
            const int length = std::min(sentenceLength(rng), 2000 - words);
            std::string sentence;
            for (int i = 0; i < length; ++i)
                sentence += (i ? (i % 7 == 6 ? ", " : " ") : "") + word();
            sentence += ".";
            built.prose += (words ? " " : "") + sentence;
            built.sentences.push_back(sentence);
            words += length;
        }
        return built;
    }();
    return data;
}

// Longest piece at each position, over the same piece map (ASCII text: bytes are scalars).
std::vector<int> pocketGreedyEncode(const SentencePieceTokenizer &tokenizer, std::string_view text) {
    std::string marked = "\u2581";
    for (char c : text)
        marked += c == ' ' ? std::string("\u2581") : std::string(1, c);
    std::vector<int> ids;
    const auto &map = tokenizer.pieceToId();
    const std::size_t longest = static_cast<std::size_t>(tokenizer.maxPieceLength()) * 3;
    std::size_t pos = 0;
    while (pos < marked.size()) {
        std::size_t len = std::min(longest, marked.size() - pos);
        for (; len > 0; --len)
            if (auto found = map.find(std::string_view(marked).substr(pos, len)); found != map.end()) {
                ids.push_back(found->second);
                break;
            }
        pos += len ? len : 1;
    }
    return ids;
}

void BM_PocketNoise(benchmark::State &state) {
    for (auto _ : state) {
        SeededRNG rng(42);
        for (int frame = 0; frame < pocketBenchFrames; ++frame)
            benchmark::DoNotOptimize(PocketTtsSynthesizer::flowNoise(PocketTtsConstants::temperature, rng));
    }
}
BENCHMARK(BM_PocketNoise)->Unit(benchmark::kMillisecond);

void BM_PocketNoiseReference(benchmark::State &state) {
    for (auto _ : state) {
        std::mt19937_64 rng(42);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (int frame = 0; frame < pocketBenchFrames; ++frame) {
            std::array<float, 32> noise;
            for (auto &value : noise)
                value = normal(rng);
            benchmark::DoNotOptimize(noise);
        }
    }
}
BENCHMARK(BM_PocketNoiseReference)->Unit(benchmark::kMillisecond);

void BM_PocketTokenizer(benchmark::State &state) {
    const auto &data = pocketBenchData();
    for (auto _ : state)
        benchmark::DoNotOptimize(data.tokenizer.encode(data.words10k));
}
BENCHMARK(BM_PocketTokenizer)->Unit(benchmark::kMillisecond);

void BM_PocketTokenizerGreedyReference(benchmark::State &state) {
    const auto &data = pocketBenchData();
    for (auto _ : state)
        benchmark::DoNotOptimize(pocketGreedyEncode(data.tokenizer, data.words10k));
}
BENCHMARK(BM_PocketTokenizerGreedyReference)->Unit(benchmark::kMillisecond);

void BM_PocketChunking(benchmark::State &state) {
    const auto &data = pocketBenchData();
    for (auto _ : state)
        benchmark::DoNotOptimize(PocketTtsSynthesizer::chunkTextWithMetadata(
            data.prose, data.tokenizer, 511, PocketTtsConstants::preferredTokensPerChunk, 0,
            PocketTtsLanguage::english));
}
BENCHMARK(BM_PocketChunking)->Unit(benchmark::kMillisecond);

void BM_PocketChunkingReference(benchmark::State &state) {
    const auto &data = pocketBenchData();
    for (auto _ : state)
        for (const auto &sentence : data.sentences)
            benchmark::DoNotOptimize(data.tokenizer.encode(
                PocketTtsSynthesizer::normalizeText(sentence, false, PocketTtsLanguage::english).text));
}
BENCHMARK(BM_PocketChunkingReference)->Unit(benchmark::kMillisecond);

// About 100 KB either way: "etc. 0.5 " repeated, one sentence; "Go on. " repeated, short sentences.
std::string pocketBenchPeriods(const std::string &unit) {
    std::string text;
    while (text.size() < 100000)
        text += unit;
    return text;
}

void BM_PocketSentencesUnending(benchmark::State &state) {
    static const std::string text = pocketBenchPeriods("etc. 0.5 ");
    for (auto _ : state)
        benchmark::DoNotOptimize(PocketTtsSynthesizer::splitSentences(text, PocketTtsLanguage::english));
}
BENCHMARK(BM_PocketSentencesUnending)->Unit(benchmark::kMillisecond);

void BM_PocketSentencesShortReference(benchmark::State &state) {
    static const std::string text = pocketBenchPeriods("Go on. ");
    for (auto _ : state)
        benchmark::DoNotOptimize(PocketTtsSynthesizer::splitSentences(text, PocketTtsLanguage::english));
}
BENCHMARK(BM_PocketSentencesShortReference)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
