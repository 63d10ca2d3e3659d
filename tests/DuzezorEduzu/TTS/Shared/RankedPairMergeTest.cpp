#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace DuzezorEduzu {
namespace {

// The merge as it reads: every round scans every pair for the lowest rank, the leftmost on ties.
std::vector<std::string> mergedPairByPair(std::vector<std::string> symbols,
                                          const std::unordered_map<std::string, int64_t> &mergeRank) {
    while (symbols.size() >= 2) {
        int64_t bestRank = std::numeric_limits<int64_t>::max();
        std::size_t best = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = mergeRank.find(symbols[i] + " " + symbols[i + 1]);
            if (found != mergeRank.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        if (best == symbols.size())
            break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

std::vector<std::string> letters(const std::string &text) {
    std::vector<std::string> symbols;
    for (char c : text)
        symbols.emplace_back(1, c);
    return symbols;
}

// Random merge tables over a three-letter alphabet (equal ranks included, so ties are decided by
// position) against the round-by-round reading, on random pieces and on long runs of one letter.
TEST(RankedPairMergeTest, AgreesWithTheRoundByRoundMerge) {
    std::mt19937 rng(130);
    const std::string alphabet = "abc";
    std::uniform_int_distribution<int> letter(0, 2);
    for (int table = 0; table < 40; ++table) {
        std::unordered_map<std::string, int64_t> mergeRank;
        std::vector<std::string> known{"a", "b", "c"};
        std::uniform_int_distribution<int64_t> rank(0, 6);
        for (int m = 0; m < 12; ++m) {
            std::uniform_int_distribution<std::size_t> pick(0, known.size() - 1);
            const std::string left = known[pick(rng)], right = known[pick(rng)];
            mergeRank.emplace(left + " " + right, rank(rng));
            known.push_back(left + right);
        }
        for (int piece = 0; piece < 25; ++piece) {
            std::string text;
            for (int n = std::uniform_int_distribution<int>(0, 30)(rng); n > 0; --n)
                text += alphabet[static_cast<std::size_t>(letter(rng))];
            ASSERT_EQ(mergeByRank(letters(text), mergeRank), mergedPairByPair(letters(text), mergeRank))
                << "table " << table << " text " << text;
        }
        const std::string run(200, alphabet[static_cast<std::size_t>(table % 3)]);
        ASSERT_EQ(mergeByRank(letters(run), mergeRank), mergedPairByPair(letters(run), mergeRank));
    }
}

} // namespace
} // namespace DuzezorEduzu
