#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"

#include <limits>

namespace DuzezorEduzu {

std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, int64_t> &mergeRank) {
    std::string key;
    while (symbols.size() >= 2) {
        int64_t bestRank = std::numeric_limits<int64_t>::max();
        std::size_t best = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(1, ' ').append(symbols[i + 1]);
            const auto found = mergeRank.find(key);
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

} // namespace DuzezorEduzu
