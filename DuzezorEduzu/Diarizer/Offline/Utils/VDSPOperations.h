#pragma once
#include <cstddef>
#include <vector>

namespace DuzezorEduzu::VDSPOperations {

// x / max(|x|, 1e-12) in single precision: a zero vector stays zero, an empty one stays empty.
std::vector<float> l2Normalize(const std::vector<float> &x);

// ln(sum(exp(x))) in single precision, computed around the maximum; -inf for an empty array.
float logSumExp(const std::vector<float> &x);

// logSumExp of each of `rows` rows of `width` values laid one after another, into out[row]: the same
// bits as logSumExp row by row, with the exponentials and logarithms taken in vector lanes.
void logSumExpRows(const float *values, std::size_t rows, std::size_t width, float *out);

} // namespace DuzezorEduzu::VDSPOperations
