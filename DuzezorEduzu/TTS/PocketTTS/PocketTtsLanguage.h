#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// A PocketTTS language pack.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

namespace PocketTtsLanguages {
inline constexpr std::array<PocketTtsLanguage, 10> allCases{
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L,
};
} // namespace PocketTtsLanguages

std::string_view rawValue(PocketTtsLanguage language);
// Exact, case-sensitive match of the ten raw values.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw);
// The pack's folder inside the model repository: "v2.1/" + raw value.
std::string_view repoSubdirectory(PocketTtsLanguage language);
// Transformer layers of the pack's flow language model (and so key-value cache layers).
int transformerLayers(PocketTtsLanguage language);

} // namespace DuzezorEduzu
