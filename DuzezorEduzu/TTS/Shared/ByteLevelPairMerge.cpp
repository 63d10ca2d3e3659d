#include "DuzezorEduzu/TTS/Shared/ByteLevelPairMerge.h"

#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"
#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"

namespace DuzezorEduzu {

ByteLevelPairMerge::ByteLevelPairMerge(const std::unordered_map<std::string, int64_t> &mergeRank,
                                       const std::unordered_map<std::string, int64_t> &vocab) {
    std::unordered_map<std::string, int32_t> index;
    const auto &byteChars = ByteLevelCharacters::bytesToUnicode();
    for (std::size_t b = 0; b < 256; ++b)
        byteSymbols_[b] = intern(byteChars[b], index, vocab);
    pairMerges_.reserve(mergeRank.size());
    for (const auto &[key, rank] : mergeRank) {
        const auto space = key.find(' ');
        if (space == std::string::npos || key.find(' ', space + 1) != std::string::npos)
            continue;
        const std::string left = key.substr(0, space), right = key.substr(space + 1);
        const int32_t l = intern(left, index, vocab), r = intern(right, index, vocab);
        const int32_t merged = intern(left + right, index, vocab);
        pairMerges_[static_cast<uint64_t>(l) << 32 | static_cast<uint32_t>(r)] = PairMerge{rank, merged};
    }
}

int32_t ByteLevelPairMerge::intern(const std::string &symbol, std::unordered_map<std::string, int32_t> &index,
                                   const std::unordered_map<std::string, int64_t> &vocab) {
    const auto [found, added] = index.try_emplace(symbol, static_cast<int32_t>(symbolIds_.size()));
    if (added) {
        const auto id = vocab.find(symbol);
        symbolIds_.push_back(id == vocab.end() ? std::nullopt : std::optional<int64_t>(id->second));
    }
    return found->second;
}

void ByteLevelPairMerge::encodePiece(std::string_view piece, std::vector<int64_t> &ids) const {
    std::vector<int32_t> symbols;
    symbols.reserve(piece.size());
    for (const char byte : piece)
        symbols.push_back(byteSymbols_[static_cast<unsigned char>(byte)]);
    const auto pairOf = [&](std::size_t left, std::size_t right) {
        return pairMerges_.find(static_cast<uint64_t>(symbols[left]) << 32 |
                                static_cast<uint32_t>(symbols[right]));
    };
    const std::vector<std::size_t> slots = mergeSlotsByRank(
        symbols.size(),
        [&](std::size_t left, std::size_t right) -> std::optional<int64_t> {
            const auto found = pairOf(left, right);
            return found == pairMerges_.end() ? std::nullopt : std::optional<int64_t>(found->second.rank);
        },
        [&](std::size_t left, std::size_t right) { symbols[left] = pairOf(left, right)->second.merged; });
    for (const std::size_t slot : slots)
        if (const auto &id = symbolIds_[static_cast<std::size_t>(symbols[slot])])
            ids.push_back(*id);
}

} // namespace DuzezorEduzu
