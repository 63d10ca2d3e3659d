#pragma once
// Made-up words for text benchmarks: the same text in every program that times a front end.
#include <cstddef>
#include <string>

namespace test_support {

// Words of two to four letters from an index: "aa", "ba", ... every index its own word.
inline std::string letterWord(std::size_t index) {
    std::string word;
    do {
        word += static_cast<char>('a' + index % 26);
        index /= 26;
    } while (index > 0 || word.size() < 2);
    return word;
}

} // namespace test_support
