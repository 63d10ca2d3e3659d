#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace DuzezorEduzu {

// The Kokoro engine's language variants, in declaration order.
enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariantCases{
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese,
    KokoroAneVariant::spanish, KokoroAneVariant::french};

std::string_view rawValue(KokoroAneVariant variant);
// Exact, case-sensitive.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view raw);
// The hub repository holding the variant's models; English, Spanish and French share one.
Repo repo(KokoroAneVariant variant);
// Whether voice packs lie in the model folder's "voices" sub-folder rather than in the folder itself.
bool useVoicesSubdir(KokoroAneVariant variant);
// Empty for Spanish: its default voice's name is not carried by the library.
std::string_view defaultVoice(KokoroAneVariant variant);
std::span<const std::string_view> knownVoices(KokoroAneVariant variant);

} // namespace DuzezorEduzu
