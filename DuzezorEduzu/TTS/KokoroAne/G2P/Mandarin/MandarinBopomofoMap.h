#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The token alphabet of Kokoro's Mandarin model: a syllable is the symbol of its initial, one symbol
// for its final (a Bopomofo letter, or a Chinese character used as a plain symbol), "ㄦ" when
// r-coloured, then the tone digit. The tables are built once per process and read-only afterwards.
namespace DuzezorEduzu::MandarinBopomofoMap {

// The initials in search order, two-letter ones first so "zhi" never splits as "z" + "hi".
const std::vector<std::string> &initials();
const CanonicalStringMap<std::string> &initialMap();
const CanonicalStringMap<std::string> &finalMap();
// The punctuation that may stand in a phoneme string.
const CanonicalStringSet &allowedPunctuation();

// The token of a syllable (base without tone, "ü" written "v"); nothing when it cannot be written.
// A tone outside 1 to 5 adds no digit.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

// The token of a syllable spelled in Bopomofo letters with a tone digit ("ㄒㄧㄥ2" gives "ㄒ应2"), as
// the same syllable in pinyin gives; nothing for a spelling that is no syllable.
std::optional<std::string> encodeBopomofo(std::string_view spelling);

} // namespace DuzezorEduzu::MandarinBopomofoMap
