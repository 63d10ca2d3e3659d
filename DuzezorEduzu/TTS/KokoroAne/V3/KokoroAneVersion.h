#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// The two Kokoro model generations: the seven-stage chain and the V3 pipeline.
enum class KokoroAneVersion { legacy, v3 };

inline constexpr std::array<KokoroAneVersion, 2> allKokoroAneVersionCases{KokoroAneVersion::legacy,
                                                                          KokoroAneVersion::v3};

std::string_view rawValue(KokoroAneVersion version);
// Exact, case-sensitive.
std::optional<KokoroAneVersion> kokoroAneVersionFromRawValue(std::string_view raw);

} // namespace DuzezorEduzu
