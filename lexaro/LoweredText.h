#pragma once
// A lower-cased copy of a text that remembers where each of its bytes came from, so a place found in
// the copy cuts the original on a character boundary even when lower-casing changes byte lengths
// ('İ' is two bytes and lower-cases to three).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::text {

class LoweredText {
public:
    explicit LoweredText(std::string_view original);

    const std::string &lower() const { return lower_; }
    std::string_view original() const { return original_; }

    // Start, in the original, of the character whose lower case holds byte `lowerPos`; the end of the
    // original for the end of the copy.
    std::size_t originalStart(std::size_t lowerPos) const;
    // End, in the original, of the character whose lower case holds byte `lowerEnd` - 1.
    std::size_t originalEnd(std::size_t lowerEnd) const;
    // The original characters that lower-case to the bytes [lowerBegin, lowerEnd).
    std::string_view originalSlice(std::size_t lowerBegin, std::size_t lowerEnd) const;

private:
    std::string_view original_;
    std::string lower_;
    // Per byte of `lower_`: start and end of its source character in `original_`.
    std::vector<std::size_t> sourceStart_, sourceEnd_;
};

} // namespace lexaro::text
