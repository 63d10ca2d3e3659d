#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"

namespace DuzezorEduzu {

std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, int64_t> &mergeRank) {
    std::string key;
    const std::vector<std::size_t> slots = mergeSlotsByRank(
        symbols.size(),
        [&](std::size_t left, std::size_t right) -> std::optional<int64_t> {
            key.assign(symbols[left]).append(1, ' ').append(symbols[right]);
            const auto found = mergeRank.find(key);
            return found == mergeRank.end() ? std::nullopt : std::optional<int64_t>(found->second);
        },
        [&](std::size_t left, std::size_t right) {
            symbols[left] += symbols[right];
            symbols[right].clear();
        });
    std::vector<std::string> out;
    out.reserve(slots.size());
    for (const std::size_t slot : slots)
        out.push_back(std::move(symbols[slot]));
    return out;
}

} // namespace DuzezorEduzu
