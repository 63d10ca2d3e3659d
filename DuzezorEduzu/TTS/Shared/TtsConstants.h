#pragma once
#include <string_view>

namespace DuzezorEduzu::TtsConstants {

// A Kokoro voice identifier.
inline constexpr std::string_view recommendedVoice = "af_heart";

} // namespace DuzezorEduzu::TtsConstants
