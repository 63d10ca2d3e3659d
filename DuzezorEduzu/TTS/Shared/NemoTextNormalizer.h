#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu::NemoTextNormalizer {

// The grammar normaliser's languages; the raw value is the language code.
enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::string_view rawValue(Language language);
// Exact, case-sensitive.
std::optional<Language> languageFromRawValue(std::string_view raw);

// lexaro's grammar normalisation of the text, NUL characters carried through; none when the library
// gives nothing.
std::optional<std::string> grammarNormalized(std::string_view text, Language language);
// The same, or the text itself when the library gives nothing.
std::string normalize(std::string_view text, Language language);

inline constexpr bool isAvailable = true;

} // namespace DuzezorEduzu::NemoTextNormalizer
