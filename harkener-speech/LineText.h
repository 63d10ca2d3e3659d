#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace harkener {

// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal ill-formed subpart),
// so every line handed on is valid text.
std::string repairUtf8(std::string_view bytes);

// Removes spaces, tabs and the other horizontal white-space characters (Unicode spaces)
// from both ends of valid UTF-8 text. Line breaks are not horizontal white space.
std::string_view trimHorizontal(std::string_view text);

// The first `count` user-perceived characters (grapheme clusters) of valid UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count);

} // namespace harkener
