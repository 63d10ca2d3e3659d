#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "platform/text/UnicodeText.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include <unicode/decimfmt.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>

namespace DuzezorEduzu::SayAsInterpreter {

namespace {

namespace UT = platform::text::UnicodeText;
using StringUtils::parseSignedDecimal;

constexpr std::array<const char *, 19> sayAsOrdinalWords{
    "first",     "second",    "third",       "fourth",     "fifth",     "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",   "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

constexpr std::array<const char *, 13> sayAsMonthNames{
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

constexpr std::array<const char *, 10> sayAsDigitWords{"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};

const TtsPattern sayAsDigitPattern(u"\\d+");
const TtsPattern sayAsMinutePattern(u"(\\d+)'");
const TtsPattern sayAsSecondPattern(u"(\\d+)\\\"");

// The spell-out formatter is made once; each thread formats with its own copy.
const icu::RuleBasedNumberFormat &spellOutPrototype() {
    static const std::unique_ptr<icu::RuleBasedNumberFormat> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT,
                                                                      icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status))
            return std::unique_ptr<icu::RuleBasedNumberFormat>();
        formatter->setMaximumFractionDigits(0);
        formatter->setRoundingMode(icu::DecimalFormat::kRoundDown);
        return formatter;
    }();
    if (!prototype)
        throw std::runtime_error("ICU spell-out rules for en_US_POSIX are unavailable");
    return *prototype;
}

std::string icuSpellOut(int64_t n) {
    thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter(spellOutPrototype().clone());
    icu::UnicodeString out;
    formatter->format(static_cast<int64_t>(n), out);
    return UT::toUtf8(out);
}

// Below a quintillion, ICU's English spell-out rules are a walk down these words and scales; writing
// them directly costs a small fraction of running the rule engine, which number-heavy text pays per
// number.
constexpr std::array<const char *, 20> spelledBelowTwenty{
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char *, 10> spelledTens{"",      "",      "twenty",  "thirty", "forty",
                                                   "fifty", "sixty", "seventy", "eighty", "ninety"};
struct SpelledScale {
    uint64_t value;
    const char *name;
};
constexpr uint64_t quintillion = 1'000'000'000'000'000'000;
constexpr std::array<SpelledScale, 6> spelledScales{{{1'000'000'000'000'000, "quadrillion"},
                                                     {1'000'000'000'000, "trillion"},
                                                     {1'000'000'000, "billion"},
                                                     {1'000'000, "million"},
                                                     {1'000, "thousand"},
                                                     {100, "hundred"}}};

void appendSpelled(std::string &out, uint64_t n) {
    if (n < 20) {
        out += spelledBelowTwenty[n];
        return;
    }
    if (n < 100) {
        out += spelledTens[n / 10];
        if (n % 10) {
            out += '-';
            out += spelledBelowTwenty[n % 10];
        }
        return;
    }
    for (const SpelledScale &scale : spelledScales) {
        if (n < scale.value)
            continue;
        appendSpelled(out, n / scale.value);
        out += ' ';
        out += scale.name;
        if (n % scale.value) {
            out += ' ';
            appendSpelled(out, n % scale.value);
        }
        return;
    }
}

std::string spellOut(int64_t n) {
    // From a quintillion on the rules write grouped digits: those stay with ICU.
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    if (magnitude >= quintillion)
        return icuSpellOut(n);
    std::string out;
    out.reserve(48);
    if (n < 0)
        out += "minus ";
    appendSpelled(out, magnitude);
    return out;
}

bool sayAsIsNumeric(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The user-perceived characters of a text, each with its first scalar.
template <typename Visit> void forEachCharacter(const icu::UnicodeString &text, Visit &&visit) {
    const std::vector<int32_t> bounds = UT::characterBoundaries(text);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        visit(icu::UnicodeString(text, bounds[i], bounds[i + 1] - bounds[i]), text.char32At(bounds[i]));
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string keptNumeric(const std::string &text, bool keepMinus) {
    // In ASCII the numeric characters are the digits, and every character but CR LF is one byte.
    if (isAscii(text)) {
        std::string kept;
        for (char c : text)
            if ((c >= '0' && c <= '9') || (keepMinus && c == '-'))
                kept += c;
        return kept;
    }
    icu::UnicodeString kept;
    forEachCharacter(UT::fromUtf8(text), [&](const icu::UnicodeString &character, UChar32 first) {
        if (sayAsIsNumeric(first) || (keepMinus && character == u"-"))
            kept += character;
    });
    return UT::toUtf8(kept);
}

bool endsWith(const std::string &text, std::string_view ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string joinedWithSpaces(const std::vector<std::string> &items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += items[i];
    }
    return out;
}

std::vector<std::string> splitDroppingEmpty(const std::string &text, char separator) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            if (!current.empty())
                pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

std::string interpretCharacters(const std::string &text) {
    return joinedWithSpaces(UT::characters(text));
}

std::string interpretCardinal(const std::string &text) {
    const std::string kept = keptNumeric(text, true);
    if (kept.empty())
        return text;
    const std::optional<int64_t> value = parseSignedDecimal(kept);
    return value ? cardinalWords(*value) : text;
}

std::string interpretOrdinal(const std::string &text) {
    // The sign stays, as for a cardinal: "-21" is minus twenty-first, not twenty-first.
    const std::optional<int64_t> value = parseSignedDecimal(keptNumeric(text, true));
    return value ? ordinalWord(*value) : text;
}

std::string interpretDigits(const std::string &text) {
    std::vector<std::string> names;
    auto name = [&](char digit) {
        if (digit >= '0' && digit <= '9')
            names.emplace_back(sayAsDigitWords[static_cast<std::size_t>(digit - '0')]);
    };
    if (isAscii(text)) {
        // A digit is a character of its own in ASCII text.
        for (char c : text)
            name(c);
    } else {
        for (const std::string &character : UT::characters(text))
            if (character.size() == 1)
                name(character[0]);
    }
    return joinedWithSpaces(names);
}

std::string interpretTelephone(const std::string &text) {
    return interpretDigits(keptNumeric(text, false));
}

std::vector<int64_t> extractDateComponents(const std::string &text) {
    const icu::UnicodeString unicode = UT::fromUtf8(text);
    std::vector<int64_t> components;
    for (const TtsPatternMatch &match : sayAsDigitPattern.matches(unicode))
        if (std::optional<int64_t> value = parseSignedDecimal(match.groupUtf8(unicode, 0)))
            components.push_back(*value);
    return components;
}

std::string formatDate(const std::vector<int64_t> &c, const std::string &format) {
    auto month = [](int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12)
            return std::nullopt;
        return std::string(sayAsMonthNames[static_cast<std::size_t>(m)]);
    };
    auto need = [&](std::size_t count) { return c.size() >= count; };
    std::vector<std::string> words;
    if (format == "dmy" || format == "ymd" || format == "dm") {
        const std::size_t count = format == "dm" ? 2 : 3;
        if (!need(count))
            return {};
        const std::optional<std::string> m = month(c[1]);
        if (!m)
            return {};
        if (format == "dmy")
            words = {ordinalWord(c[0]), *m, yearReading(c[2])};
        else if (format == "ymd")
            words = {yearReading(c[0]), *m, ordinalWord(c[2])};
        else
            words = {ordinalWord(c[0]), *m};
    } else if (format == "md") {
        if (!need(2))
            return {};
        const std::optional<std::string> m = month(c[0]);
        if (!m)
            return {};
        words = {*m, ordinalWord(c[1])};
    } else if (format == "y") {
        if (!need(1))
            return {};
        words = {yearReading(c[0])};
    } else if (format == "m") {
        if (!need(1))
            return {};
        const std::optional<std::string> m = month(c[0]);
        if (!m)
            return {};
        words = {*m};
    } else if (format == "d") {
        if (!need(1))
            return {};
        words = {ordinalWord(c[0])};
    } else {
        if (!need(3))
            return {};
        const std::optional<std::string> m = month(c[0]);
        if (!m)
            return {};
        words = {*m, ordinalWord(c[1]), yearReading(c[2])};
    }
    return joinedWithSpaces(words);
}

std::string interpretDate(const std::string &text, const std::optional<std::string> &format) {
    const std::vector<int64_t> components = extractDateComponents(text);
    if (components.empty())
        return text;
    const std::string chosen = format ? UT::lowercased(*format) : std::string("mdy");
    std::string words = formatDate(components, chosen);
    return words.empty() ? text : words;
}

// The first match of a pattern that opens with a run of digits, tried only where a run begins: a
// search tries every position, and from each digit of a long run without the mark after it would scan
// the rest of the run again. No match can begin inside a run, since the run goes on to its end first.
int64_t durationPart(const TtsPattern &pattern, const icu::UnicodeString &text) {
    const std::vector<TtsPatternMatch> matches =
        pattern.matchesAtPositions(text, TtsPattern::digitRunStarts(text));
    if (matches.empty())
        return 0;
    return parseSignedDecimal(matches.front().groupUtf8(text, 1)).value_or(0);
}

std::string interpretDuration(const std::string &text) {
    const icu::UnicodeString unicode = UT::fromUtf8(text);
    const int64_t minutes = durationPart(sayAsMinutePattern, unicode);
    const int64_t seconds = durationPart(sayAsSecondPattern, unicode);
    std::vector<std::string> parts;
    if (minutes >= 1)
        parts.push_back(cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1)
        parts.push_back(cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? text : joinedWithSpaces(parts);
}

std::string interpretClockTime(const std::string &text) {
    std::vector<int64_t> numbers;
    for (const std::string &piece : splitDroppingEmpty(text, ':'))
        if (std::optional<int64_t> value = parseSignedDecimal(UT::trimmedBlanks(piece)))
            numbers.push_back(*value);
    if (numbers.size() < 2)
        return text;
    const int64_t h = numbers[0];
    const int64_t m = numbers[1];
    if (m == 0)
        return cardinalWords(h) + " o'clock";
    if (m >= 1 && m <= 9)
        return cardinalWords(h) + " oh " + cardinalWords(m);
    return cardinalWords(h) + " " + cardinalWords(m);
}

std::string interpretTime(const std::string &text) {
    if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos)
        return interpretDuration(text);
    if (text.find(':') != std::string::npos)
        return interpretClockTime(text);
    return text;
}

std::string spellFraction(int64_t numerator, int64_t denominator) {
    // Minus one part is still one part: "-1/3" is minus one third.
    const bool one = numerator == 1 || numerator == -1;
    if (denominator == 2)
        return cardinalWords(numerator) + (one ? " half" : " halves");
    if (denominator == 4)
        return cardinalWords(numerator) + (one ? " quarter" : " quarters");
    return cardinalWords(numerator) + " " + ordinalWord(denominator) + (one ? "" : "s");
}

std::optional<std::string> parseFractionPart(const std::string &text) {
    const std::vector<std::string> pieces = splitDroppingEmpty(text, '/');
    if (pieces.size() != 2)
        return std::nullopt;
    const std::optional<int64_t> a = parseSignedDecimal(UT::trimmedBlanks(pieces[0]));
    const std::optional<int64_t> b = parseSignedDecimal(UT::trimmedBlanks(pieces[1]));
    if (!a || !b || *b < 1)
        return std::nullopt;
    return spellFraction(*a, *b);
}

std::string interpretFraction(const std::string &text) {
    std::string spaced = text;
    for (char &c : spaced)
        if (c == '+')
            c = ' ';
    const std::vector<std::string> pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const std::optional<int64_t> whole = parseSignedDecimal(pieces[0]);
        // The sign of a mixed number stands before its whole part: "2 -1/2" is no number.
        if (whole && !pieces[1].starts_with('-')) {
            if (std::optional<std::string> fraction = parseFractionPart(pieces[1]))
                return cardinalWords(*whole) + " and " + *fraction;
        }
    }
    return parseFractionPart(text).value_or(text);
}

} // namespace

std::string cardinalWords(int64_t n) {
    return spellOut(n);
}

std::string addOrdinalSuffix(const std::string &words, int64_t n) {
    // The ending follows the magnitude: -21 is "minus twenty-first".
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t lastTwo = magnitude % 100;
    struct TeenEnding {
        uint64_t remainder;
        const char *ending;
        const char *replacement;
    };
    static constexpr TeenEnding teens[] = {
        {11, "eleven", "eleventh"}, {12, "twelve", "twelfth"}, {13, "thirteen", "thirteenth"}};
    for (const TeenEnding &teen : teens)
        if (lastTwo == teen.remainder && endsWith(words, teen.ending))
            return words.substr(0, words.size() - std::string_view(teen.ending).size()) + teen.replacement;
    struct UnitEnding {
        uint64_t remainder;
        const char *ending;
        const char *replacement;
    };
    static constexpr UnitEnding units[] = {
        {0, "y", "ieth"},     {1, "one", "first"},    {2, "two", "second"}, {3, "three", "third"},
        {5, "five", "fifth"}, {8, "eight", "eighth"}, {9, "nine", "ninth"}};
    const uint64_t last = magnitude % 10;
    for (const UnitEnding &unit : units)
        if (last == unit.remainder && endsWith(words, unit.ending))
            return words.substr(0, words.size() - std::string_view(unit.ending).size()) + unit.replacement;
    return words + "th";
}

std::string ordinalWord(int64_t n) {
    if (n >= 1 && n <= 19)
        return sayAsOrdinalWords[static_cast<std::size_t>(n - 1)];
    const std::string words = cardinalWords(n);
    if (words.empty())
        return std::to_string(n) + "th";
    return addOrdinalSuffix(words, n);
}

std::string yearReading(int64_t n) {
    if (n < 1000 || n > 9999)
        return cardinalWords(n);
    const int64_t hi = n / 100;
    const int64_t lo = n % 100;
    if (lo == 0)
        return n == 2000 ? "two thousand" : cardinalWords(hi) + " hundred";
    if (n >= 2001 && n <= 2009)
        return "two thousand " + cardinalWords(lo);
    if (lo >= 10)
        return cardinalWords(hi) + " " + cardinalWords(lo);
    return cardinalWords(hi) + " oh " + cardinalWords(lo);
}

std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string> &format) {
    const std::string kind = UT::trimmedBlanks(UT::lowercased(interpretAs));
    const std::string text = UT::trimmedBlanks(content);
    if (kind == "characters" || kind == "spell-out")
        return interpretCharacters(text);
    if (kind == "cardinal" || kind == "number")
        return interpretCardinal(text);
    if (kind == "ordinal")
        return interpretOrdinal(text);
    if (kind == "year") {
        const std::string kept = keptNumeric(text, false);
        const std::optional<int64_t> value = kept.empty() ? std::nullopt : parseSignedDecimal(kept);
        return value ? yearReading(*value) : std::string(content);
    }
    if (kind == "digits")
        return interpretDigits(text);
    if (kind == "date")
        return interpretDate(text, format);
    if (kind == "time")
        return interpretTime(text);
    if (kind == "telephone")
        return interpretTelephone(text);
    if (kind == "fraction")
        return interpretFraction(text);
    return std::string(content);
}

} // namespace DuzezorEduzu::SayAsInterpreter
