#include "lexaro/tn/en/NumberWords.h"

namespace lexaro::tn::en {

namespace {

constexpr std::string_view kOnesWords[] = {"zero",    "one",     "two",       "three",    "four",
                                           "five",    "six",     "seven",     "eight",    "nine",
                                           "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTensWords[] = {"",      "",      "twenty",  "thirty", "forty",
                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

struct NumberScale {
    std::uint64_t value;
    std::string_view name;
};
constexpr NumberScale kNumberScales[] = {{1'000'000'000'000'000'000, "quintillion"},
                                         {1'000'000'000'000'000, "quadrillion"},
                                         {1'000'000'000'000, "trillion"},
                                         {1'000'000'000, "billion"},
                                         {1'000'000, "million"},
                                         {1'000, "thousand"}};

void appendWordPiece(std::string &out, std::string_view piece) {
    if (!out.empty())
        out += ' ';
    out += piece;
}

// Appends one "<group> <scale>" piece for every scale the number reaches; returns what is left (< 1000).
u128 appendScaleGroups(std::string &out, u128 n) {
    for (const auto &scale : kNumberScales) {
        if (n >= scale.value) {
            appendWordPiece(out, chunk_to_words(static_cast<std::uint32_t>(n / scale.value)) + " " +
                                     std::string(scale.name));
            n %= scale.value;
        }
    }
    return n;
}

} // namespace

std::string chunk_to_words(std::uint32_t n) {
    std::string out;
    if (n >= 100) {
        appendWordPiece(out, kOnesWords[n / 100]);
        appendWordPiece(out, "hundred");
    }
    const std::uint32_t r = n % 100;
    if (r < 20) {
        if (r != 0)
            appendWordPiece(out, kOnesWords[r]);
    } else {
        appendWordPiece(out, kTensWords[r / 10]);
        if (r % 10 != 0)
            appendWordPiece(out, kOnesWords[r % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0)
        return "zero";
    const std::uint64_t magnitude =
        n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string out;
    const auto rest = static_cast<std::uint32_t>(appendScaleGroups(out, magnitude));
    if (rest > 0)
        appendWordPiece(out, chunk_to_words(rest));
    return n < 0 ? "minus " + out : out;
}

std::string number_to_words_and(u128 n) {
    if (n == 0)
        return "zero";
    std::string out;
    n = appendScaleGroups(out, n);
    const auto last = static_cast<std::uint32_t>(n);
    if (last >= 100 && last % 100 != 0)
        appendWordPiece(out,
                        std::string(kOnesWords[last / 100]) + " hundred and " + chunk_to_words(last % 100));
    else if (last >= 100)
        appendWordPiece(out, std::string(kOnesWords[last / 100]) + " hundred");
    else if (last > 0)
        appendWordPiece(out, chunk_to_words(last));
    return out;
}

std::string spell_digits(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9')
            appendWordPiece(out, kOnesWords[c - '0']);
    return out;
}

} // namespace lexaro::tn::en
