#pragma once
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Picks the encoder and decoder files; the preprocessor and the alphas model exist in one form only.
enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision);
// Exactly "fp16" or "int8"; anything else is no precision.
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view raw);

} // namespace DuzezorEduzu
