#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace DuzezorEduzu::StringUtils {

namespace {
// Grapheme clusters, each in its canonical decomposition so equivalent spellings compare equal.
std::vector<std::u16string> characters(std::string_view text) {
    std::vector<std::u16string> out;
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it || !nfd) {
        // Without ICU data fall back to code units, still a usable distance.
        for (int32_t i = 0; i < s.length(); ++i)
            out.emplace_back(1, static_cast<char16_t>(s.charAt(i)));
        return out;
    }
    it->setText(s);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        UErrorCode normStatus = U_ZERO_ERROR;
        const icu::UnicodeString cluster = nfd->normalize(s.tempSubStringBetween(start, end), normStatus);
        const icu::UnicodeString &chosen =
            U_SUCCESS(normStatus) ? cluster : s.tempSubStringBetween(start, end);
        out.emplace_back(reinterpret_cast<const char16_t *>(chosen.getBuffer()),
                         static_cast<std::size_t>(chosen.length()));
    }
    return out;
}
} // namespace

int levenshteinDistance(std::string_view a, std::string_view b) {
    // ASCII without carriage returns: every byte is a character of its own; two rows, no Unicode work.
    auto plain = [](std::string_view text) {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80 || c == '\r')
                return false;
        return true;
    };
    if (!plain(a) || !plain(b))
        return levenshteinDistance(characters(a), characters(b));
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min(
                {previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), previous[j] + 1, current[j - 1] + 1});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

namespace {
template <typename Number> std::string shortestDecimal(Number value) {
    if (std::isnan(value))
        return "nan"; // the sign of a NaN says nothing to a reader
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}
} // namespace

std::string formatDecimal(double value) {
    return shortestDecimal(value);
}
std::string formatDecimal(float value) {
    return shortestDecimal(value);
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    std::string_view digits = text;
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

std::optional<float> parseFloat(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return std::nullopt;
    default:
        break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string terminated(text);
    char *end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, cLocale);
    if (end == terminated.c_str() || end != terminated.c_str() + terminated.size())
        return std::nullopt;
    return static_cast<float>(value);
}

} // namespace DuzezorEduzu::StringUtils
