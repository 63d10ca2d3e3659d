#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The ten Supertonic-3 voices, in order.
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace Supertonic3Voices {
inline constexpr std::array<Supertonic3Voice, 10> allCases{
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4,
    Supertonic3Voice::f5, Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3,
    Supertonic3Voice::m4, Supertonic3Voice::m5};
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;
} // namespace Supertonic3Voices

// "F1" … "M5".
std::string_view rawValue(Supertonic3Voice voice);
// "voice_styles/" + raw value + ".json", relative to the repository folder.
std::string fileName(Supertonic3Voice voice);
// The name upper-cased and matched against the raw values; none when nothing matches.
std::optional<Supertonic3Voice> supertonic3Voice(std::string_view name);

} // namespace DuzezorEduzu
