#pragma once
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Weight precision of the Canary recogniser.
enum class CanaryPrecision { int4, fp16, int8 };

constexpr std::string_view rawValue(CanaryPrecision p) {
    switch (p) {
    case CanaryPrecision::int4:
        return "int4";
    case CanaryPrecision::fp16:
        return "fp16";
    case CanaryPrecision::int8:
        return "int8";
    }
    return {};
}

constexpr std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view value) {
    for (auto p : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8})
        if (rawValue(p) == value)
            return p;
    return std::nullopt;
}

} // namespace DuzezorEduzu
