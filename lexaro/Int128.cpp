#include "lexaro/Int128.h"

#include <algorithm>
#include <limits>

namespace lexaro {

std::string toDecimal(u128 value) {
    std::string out;
    do {
        out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string toDecimal(i128 value) {
    if (value >= 0)
        return toDecimal(static_cast<u128>(value));
    // The magnitude of the most negative value only fits unsigned.
    return "-" + toDecimal(u128{0} - static_cast<u128>(value));
}

bool isAsciiDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<u128> parseDigits(std::string_view digits, u128 limit) {
    if (!isAsciiDigits(digits))
        return std::nullopt;
    u128 value = 0;
    for (char c : digits) {
        const auto digit = static_cast<unsigned>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> parseInt64(std::string_view text, bool allowSign) {
    bool negative = false;
    if (allowSign && !text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    constexpr u128 kMax = std::numeric_limits<std::int64_t>::max();
    const auto magnitude = parseDigits(text, negative ? kMax + 1 : kMax);
    if (!magnitude)
        return std::nullopt;
    return negative ? static_cast<std::int64_t>(-static_cast<i128>(*magnitude))
                    : static_cast<std::int64_t>(*magnitude);
}

} // namespace lexaro
