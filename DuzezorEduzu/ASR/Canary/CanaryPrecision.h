#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/CanaryPrecision.h"
#include "platform/coreml/MLComputeUnits.h"

#include <array>
#include <string_view>

namespace DuzezorEduzu::CanaryPrecisions {

// Declaration order.
inline constexpr std::array<CanaryPrecision, 3> allCases{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                         CanaryPrecision::int8};

// Model names without extension, as the Canary folder holds them.
std::string_view encoderFileName(CanaryPrecision precision);
std::string_view decoderFileName(CanaryPrecision precision);
// Units of the encoder and the decoder: the int8 weights run on the CPU only.
platform::coreml::MLComputeUnits computeUnits(CanaryPrecision precision);

} // namespace DuzezorEduzu::CanaryPrecisions
