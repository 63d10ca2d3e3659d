#include "lexaro/tn/en/Ordinal.h"

#include "lexaro/Int128.h"
#include "lexaro/OrdinalSuffix.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <algorithm>
#include <vector>

namespace lexaro::tn::en {

namespace {

struct OrdinalReplacement {
    std::string_view cardinal;
    std::string_view ordinal;
};

constexpr OrdinalReplacement kOrdinalReplacements[] = {{"one", "first"},
                                                       {"two", "second"},
                                                       {"three", "third"},
                                                       {"four", "fourth"},
                                                       {"five", "fifth"},
                                                       {"six", "sixth"},
                                                       {"seven", "seventh"},
                                                       {"eight", "eighth"},
                                                       {"nine", "ninth"},
                                                       {"ten", "tenth"},
                                                       {"eleven", "eleventh"},
                                                       {"twelve", "twelfth"},
                                                       {"thirteen", "thirteenth"},
                                                       {"fourteen", "fourteenth"},
                                                       {"fifteen", "fifteenth"},
                                                       {"sixteen", "sixteenth"},
                                                       {"seventeen", "seventeenth"},
                                                       {"eighteen", "eighteenth"},
                                                       {"nineteen", "nineteenth"},
                                                       {"twenty", "twentieth"},
                                                       {"thirty", "thirtieth"},
                                                       {"forty", "fortieth"},
                                                       {"fifty", "fiftieth"},
                                                       {"sixty", "sixtieth"},
                                                       {"seventy", "seventieth"},
                                                       {"eighty", "eightieth"},
                                                       {"ninety", "ninetieth"},
                                                       {"hundred", "hundredth"},
                                                       {"thousand", "thousandth"},
                                                       {"million", "millionth"},
                                                       {"billion", "billionth"},
                                                       {"trillion", "trillionth"}};

} // namespace

std::string cardinal_to_ordinal(std::string_view words) {
    const std::vector<std::string_view> split = text::splitWhitespace(words);
    if (split.empty())
        return std::string(words);
    const auto found = std::find_if(std::begin(kOrdinalReplacements), std::end(kOrdinalReplacements),
                                    [&](const OrdinalReplacement &r) { return r.cardinal == split.back(); });
    if (found == std::end(kOrdinalReplacements))
        return std::string(words) + "th";
    const std::vector<std::string_view> head(split.begin(), split.end() - 1);
    std::string out = text::join(head, " ");
    if (!out.empty())
        out += ' ';
    out += found->ordinal;
    return out;
}

std::string number_to_ordinal_words(std::int64_t n) {
    return cardinal_to_ordinal(number_to_words(n));
}

namespace ordinal {

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    if (trimmed.size() < 2)
        return std::nullopt;
    const std::string_view suffix = trimmed.substr(trimmed.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th")
        return std::nullopt;
    std::string digits;
    for (char c : trimmed.substr(0, trimmed.size() - 2))
        if (c != ',')
            digits.push_back(c);
    const auto n = parseInt64(digits, false);
    if (!n)
        return std::nullopt;
    if (suffix == englishOrdinalSuffix(*n))
        return number_to_ordinal_words(*n);
    // A suffix that does not fit: the number read out, the letters kept as a word.
    std::string words = *n <= 99 ? number_to_words(*n) : spell_digits(digits);
    return words + " " + std::string(suffix);
}

} // namespace ordinal

} // namespace lexaro::tn::en
