#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// Joins the tokens of consecutive overlapping windows. The longest run of tokens shared by the last
// `windowTokens` of `prefix` and the first `windowTokens` of `suffix` marks the seam: when it holds at
// least `minMatch` tokens, the suffix is taken from just after that run; otherwise the whole suffix is
// appended. The prefix is always kept whole. Of equally long runs the one ending earliest in the
// prefix's tail wins, then the one ending earliest in the suffix's head.
std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t> &prefix, const std::vector<int64_t> &suffix,
                                       int64_t windowTokens, int64_t minMatch);

} // namespace DuzezorEduzu
