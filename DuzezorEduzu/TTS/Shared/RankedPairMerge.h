#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// Byte-pair merging by rank: the merge table maps "left right" (one space between) to a rank. Each
// round joins the adjacent pair of the lowest rank, the leftmost on ties, until no pair has a rank.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, int64_t> &mergeRank);

} // namespace DuzezorEduzu
