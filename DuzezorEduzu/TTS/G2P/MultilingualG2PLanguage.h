#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The languages of the byte-level grapheme-to-phoneme model; the raw value is the model's tag.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

namespace MultilingualG2PLanguages {

// Declaration order.
inline constexpr std::array<MultilingualG2PLanguage, 9> allCases{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese,
};

std::string_view rawValue(MultilingualG2PLanguage language);
// The same tag.
std::string_view charsiuCode(MultilingualG2PLanguage language);
// "<" + tag + ">: ", put before the word.
std::string prefix(MultilingualG2PLanguage language);
// Exactly one of the nine tags.
std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw);
// By the first two characters of a Kokoro voice ("ff_siwis" is French); shorter identifiers and
// unknown prefixes give none.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

} // namespace MultilingualG2PLanguages

} // namespace DuzezorEduzu
