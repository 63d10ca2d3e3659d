#include "lexaro/tn/en/Measure.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <algorithm>
#include <vector>

namespace lexaro::tn::en::measure {

namespace {

// Number words are defined below 2x10^21; larger figures are no measure.
constexpr u128 kMeasureNumberLimit = static_cast<u128>(2'000'000'000'000'000'000ULL) * 1000 - 1;

struct DimensionUnit {
    std::string_view text;
    std::string_view phrase;
};
constexpr DimensionUnit kDimensionUnits[] = {
    {"m2", "square meters"},       {"m²", "square meters"},       {"km2", "square kilometers"},
    {"km²", "square kilometers"},  {"cm2", "square centimeters"}, {"cm²", "square centimeters"},
    {"mm2", "square millimeters"}, {"mm²", "square millimeters"}, {"ft2", "square feet"},
    {"m3", "cubic meters"},        {"m³", "cubic meters"},        {"km3", "cubic kilometers"},
    {"km³", "cubic kilometers"}};

constexpr std::string_view kMeasureScaleWords[] = {"thousand", "million", "billion", "trillion"};

bool isAsciiLetterText(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string measureWithoutCommas(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ',')
            out += c;
    return out;
}

// Words of a run of digits (commas already removed); nothing past the words' range.
std::optional<std::string> measureNumberWords(std::string_view digits) {
    const auto value = parseDigits(digits, kMeasureNumberLimit);
    if (!value)
        return std::nullopt;
    return number_to_words_and(*value);
}

std::optional<std::string> parse_decimal_unit(std::string_view s) {
    std::string_view number, suffix;
    if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
        number = s.substr(0, dash);
        suffix = s.substr(dash + 1);
    } else if (!s.empty() && (s.back() == 'x' || s.back() == 'X')) {
        number = s.substr(0, s.size() - 1);
        suffix = "x";
    } else {
        return std::nullopt;
    }
    if (!isAsciiLetterText(suffix))
        return std::nullopt;
    const std::size_t dot = number.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view fraction = number.substr(dot + 1);
    if (!isAsciiDigits(fraction))
        return std::nullopt;
    const auto whole = measureNumberWords(measureWithoutCommas(number.substr(0, dot)));
    if (!whole)
        return std::nullopt;
    return *whole + " point " + spell_digits(fraction) + " " + std::string(suffix);
}

std::optional<std::string> parse_dimension(std::string_view s) {
    const std::size_t blank = s.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view unit = s.substr(blank + 1);
    const auto found = std::find_if(std::begin(kDimensionUnits), std::end(kDimensionUnits),
                                    [&](const DimensionUnit &d) { return d.text == unit; });
    if (found == std::end(kDimensionUnits))
        return std::nullopt;
    const std::string_view sides = s.substr(0, blank);
    const std::size_t times = sides.find_first_of("xX");
    if (times == std::string_view::npos)
        return std::nullopt;
    const auto a = measureNumberWords(sides.substr(0, times));
    const auto b = measureNumberWords(sides.substr(times + 1));
    if (!a || !b)
        return std::nullopt;
    return *a + " by " + *b + " " + std::string(found->phrase);
}

// '5 million km': digits, a scale word, the unit's plural.
std::optional<std::string> parse_scaled(std::string_view number, const UnitInfo &unit) {
    std::size_t lastSpace = std::string_view::npos;
    for (std::size_t pos = 0; pos < number.size();) {
        const std::size_t start = pos;
        if (text::isWhiteSpace(text::nextCodePoint(number, pos)))
            lastSpace = start;
    }
    if (lastSpace == std::string_view::npos)
        return std::nullopt;
    std::size_t afterSpace = lastSpace;
    text::nextCodePoint(number, afterSpace);
    std::string lastWord(number.substr(afterSpace));
    for (char &c : lastWord)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view scale : kMeasureScaleWords) {
        if (lastWord != scale)
            continue;
        const auto words = measureNumberWords(measureWithoutCommas(number.substr(0, lastSpace)));
        if (!words)
            return std::nullopt;
        return *words + " " + std::string(scale) + " " + std::string(unit.plural);
    }
    return std::nullopt;
}

std::optional<std::string> numberWithUnit(std::string_view number, std::string_view key,
                                          const UnitInfo &unit) {
    // '1990 s' is a decade, not seconds.
    if (key == "s" && number.size() == 4 && isAsciiDigits(number) && number[3] == '0')
        return std::nullopt;
    if (auto scaled = parse_scaled(number, unit))
        return scaled;
    bool negative = false;
    if (number.starts_with('-')) {
        negative = true;
        number = text::trim(number.substr(1));
    }
    // Commas group the whole part only: '1.234,5 km' is no number, not 1.2345.
    if (const std::size_t point = number.find('.');
        point != std::string_view::npos && number.find(',', point) != std::string_view::npos)
        return std::nullopt;
    const std::string digits = measureWithoutCommas(number);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    const std::string sign = negative ? "minus " : "";
    const std::size_t dot = digits.find('.');
    if (dot != std::string::npos) {
        const std::string_view integer = std::string_view(digits).substr(0, dot);
        const std::string_view fraction = std::string_view(digits).substr(dot + 1);
        // '1. km' has no fraction to speak.
        if (fraction.empty() || fraction.find('.') != std::string_view::npos)
            return std::nullopt;
        std::int64_t whole = 0;
        if (!integer.empty()) {
            const auto value = parseInt64(integer, false);
            if (!value)
                return std::nullopt;
            whole = *value;
        }
        return sign + number_to_words_and(static_cast<u128>(whole)) + " point " + spell_digits(fraction) +
               " " + std::string(unit.plural);
    }
    const auto value = parseDigits(digits, kMeasureNumberLimit);
    if (!value)
        return std::nullopt;
    return sign + number_to_words_and(*value) + " " + std::string(*value == 1 ? unit.singular : unit.plural);
}

std::optional<std::string> parseUnitMatch(std::string_view s) {
    std::vector<std::string_view> candidates;
    for (const auto &[key, info] : UNITS()) {
        if (s.size() <= key.size() || !s.ends_with(key))
            continue;
        const char before = s[s.size() - key.size() - 1];
        const bool singleLetter =
            key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
        // A key that is also an English word ('in') is a unit only written onto its number ('2in'):
        // '30 in July' is no measure.
        const bool englishWord = key == "in";
        if ((before == ' ' && !englishWord) || (!singleLetter && before >= '0' && before <= '9'))
            candidates.push_back(key);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (std::string_view key : candidates) {
        const std::string_view number = text::trim(s.substr(0, s.size() - key.size()));
        if (number.empty())
            continue;
        if (auto answer = numberWithUnit(number, key, UNITS().at(key)))
            return answer;
    }
    return std::nullopt;
}

std::optional<std::string> parse_per(std::string_view s) {
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view left = text::trim(s.substr(0, slash));
    const auto right = UNITS().find(text::trim(s.substr(slash + 1)));
    if (right == UNITS().end())
        return std::nullopt;
    auto leftWords = parse(left);
    if (!leftWords)
        leftWords = measureNumberWords(measureWithoutCommas(left));
    if (!leftWords)
        return std::nullopt;
    return *leftWords + " per " + std::string(right->second.singular);
}

} // namespace

const std::unordered_map<std::string_view, UnitInfo> &UNITS() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &units = *new const std::unordered_map<std::string_view, UnitInfo>{
        {"mm", {"millimeter", "millimeters"}},
        {"cm", {"centimeter", "centimeters"}},
        {"m", {"meter", "meters"}},
        {"km", {"kilometer", "kilometers"}},
        {"in", {"inch", "inches"}},
        {"ft", {"foot", "feet"}},
        {"yd", {"yard", "yards"}},
        {"mi", {"mile", "miles"}},
        {"mg", {"milligram", "milligrams"}},
        {"g", {"gram", "grams"}},
        {"kg", {"kilogram", "kilograms"}},
        {"lb", {"pound", "pounds"}},
        {"lbs", {"pound", "pounds"}},
        {"oz", {"ounce", "ounces"}},
        {"t", {"ton", "tons"}},
        {"ml", {"milliliter", "milliliters"}},
        {"l", {"liter", "liters"}},
        {"L", {"liter", "liters"}},
        {"gal", {"gallon", "gallons"}},
        {"km/h", {"kilometer per hour", "kilometers per hour"}},
        {"kmh", {"kilometer per hour", "kilometers per hour"}},
        {"kph", {"kilometer per hour", "kilometers per hour"}},
        {"mph", {"mile per hour", "miles per hour"}},
        {"m/s", {"meter per second", "meters per second"}},
        {"mbps", {"megabit per second", "megabits per second"}},
        {"gbps", {"gigabit per second", "gigabits per second"}},
        {"kbps", {"kilobit per second", "kilobits per second"}},
        {"s", {"second", "seconds"}},
        {"sec", {"second", "seconds"}},
        {"min", {"minute", "minutes"}},
        {"h", {"hour", "hours"}},
        {"hr", {"hour", "hours"}},
        {"hrs", {"hour", "hours"}},
        {"°C", {"degree Celsius", "degrees Celsius"}},
        {"C", {"degree Celsius", "degrees Celsius"}},
        {"°F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
        {"°K", {"kelvin", "kelvin"}},
        {"KB", {"kilobyte", "kilobytes"}},
        {"MB", {"megabyte", "megabytes"}},
        {"GB", {"gigabyte", "gigabytes"}},
        {"TB", {"terabyte", "terabytes"}},
        {"sq ft", {"square foot", "square feet"}},
        {"sq m", {"square meter", "square meters"}},
        {"sq km", {"square kilometer", "square kilometers"}},
        {"mm³", {"cubic millimeter", "cubic millimeters"}},
        {"cm³", {"cubic centimeter", "cubic centimeters"}},
        {"m³", {"cubic meter", "cubic meters"}},
        {"km³", {"cubic kilometer", "cubic kilometers"}},
        {"Hz", {"hertz", "hertz"}},
        {"kHz", {"kilohertz", "kilohertz"}},
        {"MHz", {"megahertz", "megahertz"}},
        {"GHz", {"gigahertz", "gigahertz"}},
        {"psi", {"p s i", "p s i"}},
        {"atm", {"atmosphere", "atmospheres"}},
        {"%", {"percent", "percent"}},
    };
    return units;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view s = text::trim(span);
    if (s.empty())
        return std::nullopt;
    if (auto answer = parse_decimal_unit(s))
        return answer;
    if (auto answer = parse_dimension(s))
        return answer;
    if (auto answer = parseUnitMatch(s))
        return answer;
    return parse_per(s);
}

} // namespace lexaro::tn::en::measure
