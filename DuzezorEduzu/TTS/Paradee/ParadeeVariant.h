#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// The two Paradee model precisions, in declaration order.
enum class ParadeeVariant { int8, fp32 };

inline constexpr std::array<ParadeeVariant, 2> allParadeeVariantCases{ParadeeVariant::int8,
                                                                      ParadeeVariant::fp32};

std::string_view rawValue(ParadeeVariant variant);
// Exact, case-sensitive.
std::optional<ParadeeVariant> paradeeVariantFromRawValue(std::string_view raw);
std::string_view subdirectory(ParadeeVariant variant);
Repo repo(ParadeeVariant variant);

} // namespace DuzezorEduzu
