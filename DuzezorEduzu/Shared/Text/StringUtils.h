#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu::StringUtils {

// Edit distance counting insertions, deletions and substitutions (no transpositions). The table is
// filled row by row and only the last row is kept: the answer is the same, and two long sequences cost
// two rows of memory instead of their product.
template <typename T> int levenshteinDistance(const std::vector<T> &a, const std::vector<T> &b) {
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    if (m == 0)
        return static_cast<int>(n);
    if (n == 0)
        return static_cast<int>(m);
    std::vector<int> previous(n + 1);
    std::vector<int> current(n + 1);
    for (std::size_t j = 0; j <= n; ++j)
        previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= m; ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= n; ++j)
            current[j] = std::min(
                {previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), current[j - 1] + 1, previous[j] + 1});
        std::swap(previous, current);
    }
    return previous[n];
}

// Distance between two UTF-8 texts counted in user-perceived characters; canonically equivalent
// characters (precomposed or with combining marks) are equal.
int levenshteinDistance(std::string_view a, std::string_view b);

// Number text of log lines and messages: the shortest form that reads back to the same value, with
// ".0" on whole values (48000 -> "48000.0", 0.1f -> "0.1"), and "nan", "inf", "-inf".
std::string formatDecimal(double value);
std::string formatDecimal(float value);

// A whole number written as an optional "+" or "-" and one or more digits 0-9, nothing else, within
// the signed 64-bit range; nothing for any other text.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

// A whole text read as a floating-point number in the C locale, whatever the process locale; nothing
// may stand before or after the number (no spaces either).
std::optional<float> parseFloat(std::string_view text);

} // namespace DuzezorEduzu::StringUtils
