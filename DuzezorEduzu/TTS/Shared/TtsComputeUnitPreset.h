#pragma once
#include "platform/coreml/MLComputeUnits.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// A named choice of the compute units a synthesis family runs its model stages on.
// `defaultPreset` is the case whose raw value and command-line form are "default".
enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

namespace TtsComputeUnitPresets {

// Declaration order.
inline constexpr std::array<TtsComputeUnitPreset, 5> allCases{
    TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

std::string rawValue(TtsComputeUnitPreset preset);
// Exact, case-sensitive.
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw);
std::string cliValue(TtsComputeUnitPreset preset);
// Lower-cased first (not trimmed), then matched against every accepted spelling.
std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text);
// The units every stage runs on; absent where the family decides per stage.
std::optional<platform::coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

} // namespace TtsComputeUnitPresets

} // namespace DuzezorEduzu
