#include "DuzezorEduzu/Diarizer/Clustering/SpeakerIdNumber.h"

#include <charconv>

namespace DuzezorEduzu {

std::optional<std::int64_t> speakerIdNumber(std::string_view id) {
    std::string_view digits = id;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Read the magnitude unsigned so the smallest value, whose magnitude exceeds the largest, still reads.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative)
        return magnitude <= largest ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude))
                                    : std::nullopt;
    if (magnitude > largest + 1)
        return std::nullopt;
    if (magnitude == largest + 1)
        return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
}

} // namespace DuzezorEduzu
