#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/text/UnicodeText.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

namespace DuzezorEduzu::LuxTtsEnglishNormalizer {

namespace {

namespace UT = platform::text::UnicodeText;

struct PunctuationFold {
    std::string_view from;
    std::string_view to;
};

constexpr std::array<PunctuationFold, 15> punctuationFolds{{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

struct Abbreviation {
    std::string_view abbreviation;
    std::string_view expansion;
};

constexpr std::array<Abbreviation, 20> abbreviations{{
    {"mrs", "misess"},   {"mr", "mister"},    {"dr", "doctor"},     {"st", "saint"},
    {"co", "company"},   {"jr", "junior"},    {"maj", "major"},     {"gen", "general"},
    {"drs", "doctors"},  {"rev", "reverend"}, {"lt", "lieutenant"}, {"hon", "honorable"},
    {"sgt", "sergeant"}, {"capt", "captain"}, {"esq", "esquire"},   {"ltd", "limited"},
    {"col", "colonel"},  {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"},
}};

constexpr std::array<std::string_view, 20> unitWords{
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> tensWords{"twenty", "thirty",  "forty",  "fifty",
                                                    "sixty",  "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view name;
};
constexpr std::array<Scale, 4> scales{{
    {1000000000000ULL, "trillion"},
    {1000000000ULL, "billion"},
    {1000000ULL, "million"},
    {1000ULL, "thousand"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregularOrdinals{{
    {"one", "first"},
    {"two", "second"},
    {"three", "third"},
    {"five", "fifth"},
    {"eight", "eighth"},
    {"nine", "ninth"},
    {"twelve", "twelfth"},
}};

std::unique_ptr<icu::RegexPattern> compiled(const char16_t *pattern, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> expression(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        throw std::logic_error("LuxTTS normalizer pattern does not compile");
    return expression;
}

struct NumberRule {
    std::unique_ptr<icu::RegexPattern> expression;
    char16_t required; // a character every match holds: without it in the text the pass is skipped
    Transform transform;
};

std::int64_t readInteger(const std::string &digits, std::int64_t fallback) {
    return StringUtils::parseSignedDecimal(digits).value_or(fallback);
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (; at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done, std::string::npos);
    return out;
}

std::string removingAll(const std::string &text, char removed) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != removed)
            out.push_back(c);
    return out;
}

struct Expressions {
    // The twenty "\b" + abbreviation + "\b" patterns as one alternation: every match of one of them is
    // a whole word, no two can claim the same word, and no expansion is itself an abbreviation, so one
    // pass finds exactly what the twenty passes in table order would.
    std::unique_ptr<icu::RegexPattern> abbreviation;
    std::vector<NumberRule> numbers;

    Expressions() {
        std::u16string alternation;
        for (const Abbreviation &row : abbreviations) {
            if (!alternation.empty())
                alternation += u'|';
            alternation.append(row.abbreviation.begin(), row.abbreviation.end());
        }
        abbreviation = compiled((u"\\b(" + alternation + u")\\b").c_str(), UREGEX_CASE_INSENSITIVE);

        // A match can only start where its run of digits (and, for percentages, separators) starts and
        // must end where the run ends, so a match is tried from run starts alone, and the percentage run
        // is taken whole: the plain patterns retried every digit of a long run with nested backtracking,
        // which took minutes on a few thousand digits.
        numbers.push_back({compiled(u"([0-9][0-9\\,]+[0-9])"), u',',
                           [](const std::vector<std::string> &c) { return removingAll(c[1], ','); }});
        numbers.push_back({compiled(u"\u00A3([0-9\\,]*[0-9]+)"), u'\u00A3',
                           [](const std::vector<std::string> &c) { return c[1] + " pounds"; }});
        numbers.push_back({compiled(u"\\$([0-9\\.\\,]*[0-9]+)"), u'$',
                           [](const std::vector<std::string> &c) { return expandDollars(c[1]); }});
        numbers.push_back(
            {compiled(u"(?<![0-9])([0-9]+)/([0-9]+)"), u'/', [](const std::vector<std::string> &c) {
                 return expandFraction(readInteger(c[1], 0), readInteger(c[2], 1));
             }});
        numbers.push_back(
            {compiled(u"(?<![0-9])([0-9]+\\.[0-9]+)"), u'.',
             [](const std::vector<std::string> &c) { return replacingAll(c[1], ".", " point "); }});
        numbers.push_back(
            {compiled(u"(?<![0-9\\.\\,])((?>[0-9\\.\\,]*)(?<=[0-9])%)"), u'%',
             [](const std::vector<std::string> &c) { return replacingAll(c[1], "%", " percent"); }});
        numbers.push_back({compiled(u"(?<![0-9])[0-9]+(st|nd|rd|th)"), 0,
                           [](const std::vector<std::string> &c) { return " " + ordinalWords(c[0]) + " "; }});
        numbers.push_back({compiled(u"[0-9]+"), 0, [](const std::vector<std::string> &c) {
                               return expandNumber(readInteger(c[0], 0));
                           }});
    }
};

const Expressions &expressions() {
    static const Expressions shared; // thread-safe one-time initialisation
    return shared;
}

std::string abbreviationExpansion(const std::string &matched) {
    // Case-insensitive matching also accepts characters that fold to ASCII letters (U+017F for "s").
    const std::string folded = UT::toUtf8(UT::caseFolded(UT::fromUtf8(matched)));
    for (const Abbreviation &row : abbreviations)
        if (row.abbreviation == folded)
            return std::string(row.expansion);
    return matched;
}

bool isAsciiText(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool isAsciiWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The abbreviation pass over ASCII text without the regular expression, which tries its alternation at
// every letter. In ASCII, "\b" falls exactly between a word character ([A-Za-z0-9_]) and anything else,
// and case-insensitive matching is ASCII lower-casing, so a match is a whole run of word characters
// whose lower case is an abbreviation.
std::string asciiAbbreviationsExpanded(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isAsciiWordCharacter(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isAsciiWordCharacter(text[end]))
            ++end;
        const std::string_view run = text.substr(i, end - i);
        std::string_view expansion;
        if (run.size() <= 4) {
            std::string lower(run);
            for (char &c : lower)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            for (const Abbreviation &row : abbreviations)
                if (row.abbreviation == lower)
                    expansion = row.expansion;
        }
        out.append(expansion.empty() ? run : expansion);
        i = end;
    }
    return out;
}

bool holdsAsciiDigit(const icu::UnicodeString &text) {
    const char16_t *p = text.getBuffer();
    for (int32_t i = 0, n = text.length(); i < n; ++i)
        if (p[i] >= u'0' && p[i] <= u'9')
            return true;
    return false;
}

icu::UnicodeString numbersRewritten(icu::UnicodeString text) {
    if (!holdsAsciiDigit(text))
        return text;
    for (const NumberRule &rule : expressions().numbers)
        if (rule.required == 0 || text.indexOf(rule.required) >= 0)
            text = replace(*rule.expression, text, rule.transform);
    return text;
}

std::string unitsAndTens(std::uint64_t n);

std::string cardinalMagnitude(std::uint64_t n) {
    if (n <= 99)
        return unitsAndTens(n);
    if (n <= 999) {
        std::string words = std::string(unitWords[n / 100]) + " hundred";
        if (n % 100 != 0)
            words += " " + unitsAndTens(n % 100);
        return words;
    }
    std::string words;
    for (const Scale &scale : scales) {
        if (n < scale.value)
            continue;
        if (!words.empty())
            words += ", ";
        words += cardinalMagnitude(n / scale.value) + " " + std::string(scale.name);
        n %= scale.value;
    }
    if (n > 0)
        words += ", " + cardinalMagnitude(n);
    return words;
}

std::string unitsAndTens(std::uint64_t n) {
    if (n <= 19)
        return std::string(unitWords[n]);
    std::string words(tensWords[n / 10 - 2]);
    if (n % 10 != 0)
        words += "-" + std::string(unitWords[n % 10]);
    return words;
}

} // namespace

icu::UnicodeString replace(const icu::RegexPattern &expression, const icu::UnicodeString &text,
                           const Transform &transform) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression.matcher(text, status));
    if (U_FAILURE(status))
        return text;
    struct Match {
        int32_t start;
        int32_t end;
        std::string replacement;
    };
    std::vector<Match> found;
    const int32_t groups = matcher->groupCount();
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::vector<std::string> captures;
        captures.reserve(static_cast<std::size_t>(groups) + 1);
        for (int32_t g = 0; g <= groups; ++g) {
            // A group that took no part reports a start of -1.
            const int32_t start = matcher->start(g, status);
            captures.push_back(start < 0 ? std::string() : UT::toUtf8(matcher->group(g, status)));
        }
        found.push_back({matcher->start(status), matcher->end(status), transform(captures)});
    }
    if (found.empty())
        return text;
    // Replaced from the last match back to the first, so the earlier ranges stay where they were found.
    icu::UnicodeString out(text);
    for (auto match = found.rbegin(); match != found.rend(); ++match)
        out.replace(match->start, match->end - match->start, UT::fromUtf8(match->replacement));
    return out;
}

std::string cardinalWords(std::int64_t n) {
    if (n < 0)
        // Magnitude taken unsigned: the smallest value has no positive counterpart.
        return "minus " + cardinalMagnitude(0 - static_cast<std::uint64_t>(n));
    return cardinalMagnitude(static_cast<std::uint64_t>(n));
}

std::string ordinalize(std::string_view words) {
    const std::size_t separator = words.find_last_of(" -");
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    std::string ordinal;
    for (const auto &[cardinal, irregular] : irregularOrdinals)
        if (cardinal == last)
            ordinal = irregular;
    if (ordinal.empty()) {
        if (!last.empty() && last.back() == 'y')
            ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        else
            ordinal = std::string(last) + "th";
    }
    if (separator == std::string_view::npos)
        return ordinal;
    return std::string(words.substr(0, separator + 1)) + ordinal;
}

std::string ordinalWords(std::string_view match) {
    std::size_t digits = 0;
    while (digits < match.size() && match[digits] >= '0' && match[digits] <= '9')
        ++digits;
    const auto value = StringUtils::parseSignedDecimal(match.substr(0, digits));
    if (!value)
        return std::string(match);
    return ordinalize(cardinalWords(*value));
}

std::string expandNumber(std::int64_t n) {
    if (n > 1000 && n < 3000) {
        if (n == 2000)
            return " two thousand ";
        if (n > 2000 && n < 2010)
            return " two thousand " + cardinalWords(n % 100) + " ";
        if (n % 100 == 0)
            return " " + cardinalWords(n / 100) + " hundred ";
        const std::int64_t rest = n % 100;
        return " " + cardinalWords(n / 100) + " " +
               (rest > 9 ? cardinalWords(rest) : "oh " + cardinalWords(rest)) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2)
        return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4)
        return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string expandDollars(std::string_view amount) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(
            amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (pieces.size() > 2)
        return " " + std::string(amount) + " dollars ";
    const std::int64_t dollars = StringUtils::parseSignedDecimal(pieces[0]).value_or(0);
    const std::int64_t cents = pieces.size() > 1 ? StringUtils::parseSignedDecimal(pieces[1]).value_or(0) : 0;
    const std::string dollarText = std::to_string(dollars) + (dollars == 1 ? " dollar" : " dollars");
    const std::string centText = std::to_string(cents) + (cents == 1 ? " cent" : " cents");
    if (dollars != 0 && cents != 0)
        return " " + dollarText + ", " + centText + " ";
    if (dollars != 0)
        return " " + dollarText + " ";
    if (cents != 0)
        return " " + centText + " ";
    return " zero dollars ";
}

std::string normalizeNumbers(std::string_view text) {
    return UT::toUtf8(numbersRewritten(UT::fromUtf8(text)));
}

std::string normalize(std::string_view text) {
    std::string folded(text);
    for (const PunctuationFold &fold : punctuationFolds)
        folded = replacingAll(std::move(folded), fold.from, fold.to);
    if (isAsciiText(folded)) {
        std::string expanded = asciiAbbreviationsExpanded(folded);
        if (expanded.find_first_of("0123456789") == std::string::npos)
            return expanded;
        return UT::toUtf8(numbersRewritten(UT::fromUtf8(expanded)));
    }
    const icu::UnicodeString expanded =
        replace(*expressions().abbreviation, UT::fromUtf8(folded),
                [](const std::vector<std::string> &c) { return abbreviationExpansion(c[0]); });
    return UT::toUtf8(numbersRewritten(expanded));
}

} // namespace DuzezorEduzu::LuxTtsEnglishNormalizer
