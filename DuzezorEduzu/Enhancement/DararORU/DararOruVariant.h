#pragma once
// The enumeration itself lives with the model catalogue, which names its files; this header adds the
// rest of the family's view of it.
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/DararOruVariant.h"

#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

inline constexpr std::array<DararOruVariant, 2> dararOruVariantAllCases = {DararOruVariant::v13,
                                                                           DararOruVariant::v12};

// Exact, case-sensitive match of the raw value.
constexpr std::optional<DararOruVariant> dararOruVariantFromRawValue(std::string_view raw) {
    for (DararOruVariant variant : dararOruVariantAllCases)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

constexpr std::string_view modelBaseName(DararOruVariant v) {
    return v == DararOruVariant::v13 ? "dararoru-v1.3-4.8M" : "dararoru-v1.2-1.3M";
}

} // namespace DuzezorEduzu
