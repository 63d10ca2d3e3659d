#pragma once
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Output length class of Chatterbox Nano.
enum class ChatterboxNanoOutputCapacity { standard, extended };

constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

constexpr std::optional<ChatterboxNanoOutputCapacity>
chatterboxNanoOutputCapacityFromRawValue(std::string_view value) {
    if (value == "standard")
        return ChatterboxNanoOutputCapacity::standard;
    if (value == "extended")
        return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

} // namespace DuzezorEduzu
