#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/BpeTokenizer.h"

namespace test_support {

// The BPE encoder written literally: every round scans the merge list from the start for each adjacent
// pair. Slow on purpose; tests and the benchmark compare the tokenizer against it.
inline std::vector<int> bpeLinearScanEncode(const DuzezorEduzu::BpeTokenizer &tokenizer,
                                            std::string_view text, bool prependWordBoundary) {
    std::vector<std::string> symbols = DuzezorEduzu::BpeTokenizer::initialSymbols(text, prependWordBoundary);
    const auto &merges = tokenizer.merges();
    while (symbols.size() >= 2) {
        std::size_t bestRank = merges.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i)
            for (std::size_t rank = 0; rank < merges.size() && rank < bestRank; ++rank)
                if (merges[rank].first == symbols[i] && merges[rank].second == symbols[i + 1]) {
                    bestRank = rank;
                    break;
                }
        if (bestRank == merges.size())
            break;
        const auto &[left, right] = merges[bestRank];
        std::vector<std::string> merged;
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                i += 2;
            } else {
                merged.push_back(symbols[i++]);
            }
        }
        symbols = std::move(merged);
    }
    std::vector<int> ids;
    for (const auto &symbol : symbols)
        ids.push_back(tokenizer.idFor(symbol));
    return ids;
}

} // namespace test_support
