#pragma once
#include <string_view>

namespace DuzezorEduzu {

// Version of the DararORU enhancement model.
enum class DararOruVariant { v13, v12 };

constexpr std::string_view rawValue(DararOruVariant v) {
    return v == DararOruVariant::v13 ? "v1.3" : "v1.2";
}

} // namespace DuzezorEduzu
