// Encoding speed of the BPE tokenizer's rank map against the literal linear scan over the merge list,
// on 1,000 vocabulary terms and 1,000 transcript words with 30,000 generated merges.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/BpeTokenizer.h"

#include "tests/support/BpeLinearScanReference.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

namespace {

using DuzezorEduzu::BpeTokenizer;

struct BpeBenchData {
    std::shared_ptr<BpeTokenizer> tokenizer;
    std::vector<std::string> texts; // 1,000 terms (some multi-word), then 1,000 single words
};

std::string bpeBenchWord(std::mt19937 &rng) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> length(3, 11);
    std::uniform_int_distribution<std::size_t> letter(0, 25);
    std::string word;
    for (int n = length(rng); n > 0; --n)
        word += letters[letter(rng)];
    return word;
}

const BpeBenchData &bpeBenchData() {
    static const BpeBenchData data = [] {
        std::mt19937 rng(20261213);
        test_support::BpeTokenizerTables tables;
        std::vector<std::string> pieces{"\u2581"};
        for (char c = 'a'; c <= 'z'; ++c)
            pieces.emplace_back(1, c);
        std::set<std::pair<std::string, std::string>> seen;
        // Short pieces are drawn more often, as in a trained table.
        std::geometric_distribution<std::size_t> recent(0.002);
        while (tables.merges.size() < 30000) {
            auto pick = [&] { return pieces[std::min(recent(rng), pieces.size() - 1)]; };
            std::string left = pick();
            std::string right = pick();
            if (left.size() + right.size() > 12 || !seen.emplace(left, right).second)
                continue;
            tables.merges.push_back(left + " " + right);
            pieces.push_back(left + right);
        }
        for (std::size_t i = 0; i < pieces.size(); ++i)
            tables.vocab.emplace_back(pieces[i], static_cast<int>(i) + 1);
        tables.vocab.emplace_back("<unk>", 0);
        static test_support::TempFolder folder("bpebench");
        test_support::writeBpeTokenizerJson(folder.path(), tables);
        BpeBenchData built{BpeTokenizer::load(folder.path()), {}};
        for (int i = 0; i < 1000; ++i)
            built.texts.push_back(i % 4 == 0 ? bpeBenchWord(rng) + " " + bpeBenchWord(rng)
                                             : bpeBenchWord(rng));
        for (int i = 0; i < 1000; ++i)
            built.texts.push_back(bpeBenchWord(rng));
        for (const auto &text : built.texts)
            if (built.tokenizer->encode(text, false, true) !=
                test_support::bpeLinearScanEncode(*built.tokenizer, text, true)) {
                std::fprintf(stderr, "rank map and linear scan disagree on '%s'\n", text.c_str());
                std::abort();
            }
        return built;
    }();
    return data;
}

void BM_BpeRankMap(benchmark::State &state) {
    const auto &data = bpeBenchData();
    for (auto _ : state)
        for (const auto &text : data.texts)
            benchmark::DoNotOptimize(data.tokenizer->encode(text, false, true));
    // Time per encoded text, printed with its unit ("3.3u" is 3.3 microseconds).
    state.counters["per_term"] =
        benchmark::Counter(static_cast<double>(data.texts.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BpeRankMap)->Unit(benchmark::kMillisecond);

void BM_BpeLinearScan(benchmark::State &state) {
    const auto &data = bpeBenchData();
    for (auto _ : state)
        for (const auto &text : data.texts)
            benchmark::DoNotOptimize(test_support::bpeLinearScanEncode(*data.tokenizer, text, true));
    // Time per encoded text, printed with its unit ("3.3u" is 3.3 microseconds).
    state.counters["per_term"] =
        benchmark::Counter(static_cast<double>(data.texts.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BpeLinearScan)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
