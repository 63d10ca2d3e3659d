#include "lexaro/tn/en/Range.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/Cardinal.h"
#include "lexaro/tn/en/Date.h"
#include "lexaro/tn/en/Measure.h"
#include "lexaro/tn/en/Money.h"
#include "lexaro/tn/en/Time.h"
#include "lexaro/tn/en/Year.h"

namespace lexaro::tn::en::range {

namespace {

constexpr std::string_view kRangeCurrencySigns[] = {"$", "£", "¥", "₩", "€"};

struct RangeSides {
    std::string_view left;
    std::string_view right;
};

// Both sides of the first `separator`, trimmed; none when either is empty.
std::optional<RangeSides> splitRange(std::string_view span, char separator) {
    const std::size_t at = span.find(separator);
    if (at == std::string_view::npos)
        return std::nullopt;
    const RangeSides sides{text::trim(span.substr(0, at)), text::trim(span.substr(at + 1))};
    if (sides.left.empty() || sides.right.empty())
        return std::nullopt;
    return sides;
}

bool startsWithCurrencySign(std::string_view side) {
    for (std::string_view sign : kRangeCurrencySigns)
        if (side.starts_with(sign))
            return true;
    return false;
}

// An optional apostrophe, digits, then "s": '1980s', ''90s'.
bool looksLikeDecade(std::string_view side) {
    if (side.starts_with('\''))
        side.remove_prefix(1);
    if (!side.ends_with('s'))
        return false;
    side.remove_suffix(1);
    return isAsciiDigits(side);
}

std::optional<std::string> joinedWith(const std::optional<std::string> &left, std::string_view joiner,
                                      const std::optional<std::string> &right) {
    if (!left || !right)
        return std::nullopt;
    return *left + std::string(joiner) + *right;
}

std::optional<std::string> parseDashRange(const RangeSides &sides) {
    if (startsWithCurrencySign(sides.left) && startsWithCurrencySign(sides.right))
        return joinedWith(money::parse(sides.left), " to ", money::parse(sides.right));
    if (auto both = joinedWith(time::parse(sides.left), " to ", time::parse(sides.right)))
        return both;
    if (const auto measure = measure::parse(sides.right))
        return joinedWith(cardinal::parse(sides.left), " to ", measure);
    if (looksLikeDecade(sides.left) && looksLikeDecade(sides.right))
        return joinedWith(date::parse(sides.left), " to ", date::parse(sides.right));
    if (sides.left.size() == 4 && isAsciiDigits(sides.left) && isAsciiDigits(sides.right)) {
        const std::string leftYear =
            verbalize_year(static_cast<std::uint32_t>(*parseInt64(sides.left, false)));
        std::optional<std::string> rightWords;
        if (sides.right.size() == 4)
            rightWords = verbalize_year(static_cast<std::uint32_t>(*parseInt64(sides.right, false)));
        else
            rightWords = cardinal::parse(sides.right);
        return joinedWith(leftYear, " to ", rightWords);
    }
    return joinedWith(cardinal::parse(sides.left), " - ", cardinal::parse(sides.right));
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    if (trimmed.size() > 3 && trimmed.starts_with("mid-")) {
        const auto date = date::parse(trimmed.substr(4));
        if (!date)
            return std::nullopt;
        return "mid " + *date;
    }
    if (const auto sides = splitRange(trimmed, '+'))
        return joinedWith(cardinal::parse(sides->left), " plus ", cardinal::parse(sides->right));
    if (const auto sides = splitRange(trimmed, 'x'))
        if (auto product = joinedWith(cardinal::parse(sides->left), " x ", cardinal::parse(sides->right)))
            return product;
    if (const auto sides = splitRange(trimmed, '-'))
        return parseDashRange(*sides);
    return std::nullopt;
}

} // namespace lexaro::tn::en::range
