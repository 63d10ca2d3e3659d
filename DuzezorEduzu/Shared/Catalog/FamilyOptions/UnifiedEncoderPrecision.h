#pragma once
#include <string_view>

namespace DuzezorEduzu {

// Precision of the unified recogniser's encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };

constexpr std::string_view rawValue(UnifiedEncoderPrecision p) {
    return p == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

} // namespace DuzezorEduzu
