#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

// Pieces of the greedy decoding loop both grapheme-to-phoneme models run.
namespace DuzezorEduzu::G2PDecoding {

// A 32-bit integer array of shape [1, values.size()] holding the values.
std::shared_ptr<platform::coreml::MLMultiArray> int32Row(const std::vector<int32_t> &values);

// The index v in 0..V-1 (V the last dimension) of the largest logits[0, row, v]. The scan starts from
// minus infinity and only a strictly greater value replaces the best, so the lowest index wins ties,
// NaN never wins, and V = 0 gives 0. Absent when the array is not [B >= 1, R > row, V].
std::optional<int64_t> argmaxAtRow(const platform::coreml::MLMultiArray &logits, int64_t row);

} // namespace DuzezorEduzu::G2PDecoding
