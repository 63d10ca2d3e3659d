#pragma once
#include <cstddef>
#include <string>

namespace test_support {

// `size` bytes of lower-case letters in a pattern that does not repeat within a few kilobytes, so a
// misplaced range or a dropped piece shows in a comparison. `seed` shifts the letters.
inline std::string bytePattern(std::size_t size, char seed = 'a') {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + (i * 7 + i / 253) % 26);
    return text;
}

} // namespace test_support
