#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::text {

// Byte offsets of the user-perceived character boundaries of UTF-8 bytes as they are (0 and the length
// included), for cutting those bytes: each byte of an ill-formed sequence is a unit of its own, where a
// conversion to Unicode would make it a three-byte U+FFFD and shift every offset after it.
std::vector<std::size_t> characterByteBoundaries(std::string_view utf8);

} // namespace platform::text
