#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// The two Inflect model sizes, in declaration order.
enum class InflectVariant { micro, nano };

inline constexpr std::array<InflectVariant, 2> allInflectVariantCases{InflectVariant::micro,
                                                                      InflectVariant::nano};

std::string_view rawValue(InflectVariant variant);
// Exact, case-sensitive.
std::optional<InflectVariant> inflectVariantFromRawValue(std::string_view raw);
std::string_view subdirectory(InflectVariant variant);
// The hub repository holding the variant's models.
Repo repo(InflectVariant variant);

} // namespace DuzezorEduzu
