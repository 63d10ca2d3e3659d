#pragma once
#include <vector>

namespace DuzezorEduzu::VDSPOperations {

// x / max(|x|, 1e-12) in single precision: a zero vector stays zero, an empty one stays empty.
std::vector<float> l2Normalize(const std::vector<float> &x);

// ln(sum(exp(x))) in single precision, computed around the maximum; -inf for an empty array.
float logSumExp(const std::vector<float> &x);

} // namespace DuzezorEduzu::VDSPOperations
