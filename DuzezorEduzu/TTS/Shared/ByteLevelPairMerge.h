#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The byte-level pair merge over interned symbols: each symbol a merge can make is numbered once, when
// the tables are read, so merging a piece moves small numbers instead of copying a text per byte and
// building a text key per pair. Symbols never hold a space (the space byte has its own character), so a
// merge key "left right" splits at its one space; a key with more spaces could only join symbols that
// hold one, and never applies.
class ByteLevelPairMerge {
public:
    ByteLevelPairMerge() = default;
    ByteLevelPairMerge(const std::unordered_map<std::string, int64_t> &mergeRank,
                       const std::unordered_map<std::string, int64_t> &vocab);

    // The piece's bytes as byte-level characters, merged by rank (the lowest first, the leftmost on
    // ties), each result's vocabulary id appended to `ids`; a symbol the vocabulary lacks is left out.
    void encodePiece(std::string_view piece, std::vector<int64_t> &ids) const;

private:
    struct PairMerge {
        int64_t rank;
        int32_t merged;
    };
    int32_t intern(const std::string &symbol, std::unordered_map<std::string, int32_t> &index,
                   const std::unordered_map<std::string, int64_t> &vocab);

    std::vector<std::optional<int64_t>> symbolIds_; // vocabulary id per interned symbol
    std::array<int32_t, 256> byteSymbols_{};
    std::unordered_map<uint64_t, PairMerge> pairMerges_; // (left << 32 | right)
};

} // namespace DuzezorEduzu
