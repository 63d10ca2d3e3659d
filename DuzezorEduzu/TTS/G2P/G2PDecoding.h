#pragma once
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

// Pieces of the greedy decoding loop both grapheme-to-phoneme models run.
namespace DuzezorEduzu::G2PDecoding {

// A 32-bit integer array of shape [1, values.size()] holding the values.
std::shared_ptr<platform::coreml::MLMultiArray> int32Row(const std::vector<int32_t> &values);

// What one prediction returned, read checked: a refusal throws std::runtime_error, "missing 'NAME'
// output" or the reader's "`NAME` holds nan at index i", which the model turns into its own error.
FiniteOutputReader outputs(const platform::coreml::MLFeatureProvider &output);

// "[1, 9, 256]".
std::string shapeText(const std::vector<int64_t> &shape);

// The index v in 0..V-1 (V the last dimension) of the largest logits[0, row, v]. The scan starts from
// minus infinity and only a strictly greater value replaces the best, so the lowest index wins ties,
// NaN never wins, and V = 0 gives 0. Absent when the array is not [B >= 1, R > row, V].
std::optional<int64_t> argmaxAtRow(const platform::coreml::MLMultiArray &logits, int64_t row);

// Input positions a word may fill per output symbol: the longest spelling of one sound (English
// "eigh", "ough") is four letters, so a word longer than four letters per symbol the decoder can
// write cannot be read whole.
inline constexpr int64_t inputPerOutputSymbol = 4;

// The longest "input_ids" row the encoder is given: its declared upper bound on the second dimension
// (a range's upper end, the largest enumerated shape) when it declares one, and never more than
// `outputBound`. The encoder's memory grows with the square of the row, so a word past this is refused
// before it runs.
int64_t encoderInputBound(const platform::coreml::MLModel &encoder, int64_t outputBound);

} // namespace DuzezorEduzu::G2PDecoding
