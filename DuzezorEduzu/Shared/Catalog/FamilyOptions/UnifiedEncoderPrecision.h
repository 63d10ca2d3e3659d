#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Precision of the unified recogniser's encoder. Equality is the raw value's, and so is the hash.
enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{
    UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};

constexpr std::string_view rawValue(UnifiedEncoderPrecision p) {
    return p == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// Exact, case-sensitive match; any other text gives nothing.
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view value) {
    for (const auto p : allUnifiedEncoderPrecisions)
        if (rawValue(p) == value)
            return p;
    return std::nullopt;
}

} // namespace DuzezorEduzu

template <> struct std::hash<DuzezorEduzu::UnifiedEncoderPrecision> {
    std::size_t operator()(DuzezorEduzu::UnifiedEncoderPrecision p) const noexcept {
        return std::hash<std::string_view>{}(DuzezorEduzu::rawValue(p));
    }
};
