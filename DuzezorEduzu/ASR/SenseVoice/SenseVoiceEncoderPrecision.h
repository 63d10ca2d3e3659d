#pragma once
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Picks the encoder file and its compute units.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseVoiceEncoderPrecision precision);
// Exactly "fp16", "int8" or "fp32"; anything else is no precision.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view raw);

} // namespace DuzezorEduzu
