#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// The seven stages of the Kokoro chain, in the order they run.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<KokoroAneStage, 7> allKokoroAneStageCases{
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};

// The stage name the chain's errors carry.
std::string_view rawValue(KokoroAneStage stage);
// Exact, case-sensitive.
std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view raw);
// The compiled model bundle the stage loads.
std::string_view bundleName(KokoroAneStage stage);

} // namespace DuzezorEduzu
