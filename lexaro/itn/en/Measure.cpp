#include "lexaro/itn/en/Measure.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"
#include "lexaro/itn/en/Decimal.h"

namespace lexaro::itn::en::measure {

namespace {

constexpr UnitMapping kUnitMappings[90] = {
    {" kilo watt hours", "kWh"},
    {" giga watt hours", "gWh"},
    {" mega watt hours", "MWh"},
    {" watt hours", "Wh"},
    {" kilograms force", "kgf"},
    {" astronomical units", "au"},
    {" miles per hour", "mph"},
    {" kilometers per hour", "km/h"},
    {" square kilometers", "km²"},
    {" square kilometer", "km²"},
    {" square meters", "m²"},
    {" square meter", "m²"},
    {" square feet", "sq ft"},
    {" square foot", "sq ft"},
    {" square miles", "sq mi"},
    {" square mile", "sq mi"},
    {" cubic meters", "m³"},
    {" cubic meter", "m³"},
    {" cubic deci meters", "dm³"},
    {" cubic decimeters", "dm³"},
    {" peta bytes", "pb"},
    {" petabytes", "pb"},
    {" giga bytes", "gb"},
    {" gigabytes", "gb"},
    {" mega bytes", "mb"},
    {" megabytes", "mb"},
    {" kilo bytes", "kb"},
    {" kilobytes", "kb"},
    {" kilobits", "kb"},
    {" bytes", "b"},
    {" megawatts", "mW"},
    {" megawatt", "mW"},
    {" kilowatts", "kW"},
    {" kilowatt", "kW"},
    {" gigawatts", "gW"},
    {" watts", "W"},
    {" watt", "W"},
    {" horsepower", "hp"},
    {" gigabits per second", "gbps"},
    {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"},
    {" megabit per second", "mbps"},
    {" degrees celsius", "°C"},
    {" degree celsius", "°C"},
    {" degrees fahrenheit", "°F"},
    {" degree fahrenheit", "°F"},
    {" kelvin", "K"},
    {" megahertz", "mhz"},
    {" kilohertz", "khz"},
    {" hertz", "hz"},
    {" milli volt", "mv"},
    {" millivolts", "mv"},
    {" volts", "v"},
    {" volt", "v"},
    {" mega siemens", "ms"},
    {" micrometers", "μm"},
    {" micrometer", "μm"},
    {" nanometers", "nm"},
    {" nanometer", "nm"},
    {" millimeters", "mm"},
    {" millimeter", "mm"},
    {" centimeters", "cm"},
    {" centimeter", "cm"},
    {" kilometers", "km"},
    {" kilometer", "km"},
    {" meters", "m"},
    {" meter", "m"},
    {" feet", "ft"},
    {" foot", "ft"},
    {" miles", "mi"},
    {" mile", "mi"},
    {" ounces", "oz"},
    {" ounce", "oz"},
    {" kilograms", "kg"},
    {" kilogram", "kg"},
    {" grams", "g"},
    {" gram", "g"},
    {" kilo liters", "kl"},
    {" milliliters", "ml"},
    {" milliliter", "ml"},
    {" liters", "l"},
    {" liter", "l"},
    {" c c", "cc"},
    {" hectares", "ha"},
    {" hectare", "ha"},
    {" hours", "h"},
    {" hour", "h"},
    {" lumens", "lm"},
    {" lumen", "lm"},
    {" percent", "%"},
};

struct ExtraUnitWord {
    std::string_view word;
    std::string_view symbol;
};
constexpr ExtraUnitWord kExtraUnitWords[] = {{"litre", "l"},       {"litres", "l"},      {"second", "s"},
                                             {"seconds", "s"},     {"minute", "min"},    {"minutes", "min"},
                                             {"decimeter", "dm"},  {"decimeters", "dm"}, {"deci meter", "dm"},
                                             {"deci meters", "dm"}};

// A decimal through the decimal rule, else whole number words.
std::optional<std::string> readSpokenMeasureNumber(std::string_view text) {
    text = text::trim(text);
    if (text.find(" point ") != std::string_view::npos || text.starts_with("point "))
        return decimal::parse(text);
    const auto value = cardinal::words_to_number(text);
    if (!value)
        return std::nullopt;
    return toDecimal(*value);
}

// The symbol after " square " or " cubic ": 'sq ft', 'sq mi', else the symbol and the power sign.
std::optional<std::pair<std::string, std::string>> poweredUnit(std::string_view rest, std::string_view marker,
                                                               std::string_view power) {
    const std::size_t at = rest.rfind(marker);
    const auto symbol = get_unit_symbol(rest.substr(at + marker.size()));
    if (!symbol)
        return std::nullopt;
    std::string unit;
    if (power == "²" && *symbol == "ft")
        unit = "sq ft";
    else if (power == "²" && *symbol == "mi")
        unit = "sq mi";
    else
        unit = std::string(*symbol) + std::string(power);
    return std::pair{std::string(rest.substr(0, at)), unit};
}

std::optional<std::string> numberPerPoweredUnit(std::string_view lower, std::string_view marker,
                                                std::string_view power) {
    const std::size_t at = lower.find(marker);
    const auto number = readSpokenMeasureNumber(lower.substr(0, at));
    const auto symbol = get_unit_symbol(lower.substr(at + marker.size()));
    if (!number || !symbol)
        return std::nullopt;
    return *number + " /" + std::string(*symbol) + std::string(power);
}

} // namespace

const UnitMapping (&get_unit_mappings())[90] {
    return kUnitMappings;
}

std::optional<std::string_view> get_unit_symbol(std::string_view phrase) {
    phrase = text::trim(phrase);
    for (const auto &mapping : kUnitMappings) {
        std::string_view known = text::trim(mapping.phrase);
        if (phrase == known)
            return mapping.symbol;
        while (known.ends_with('s'))
            known.remove_suffix(1);
        if (phrase == known)
            return mapping.symbol;
    }
    for (const auto &extra : kExtraUnitWords)
        if (phrase == extra.word)
            return extra.symbol;
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    bool negative = false;
    if (text.size() > 5 && text.starts_with("minus ")) {
        negative = true;
        text.remove_prefix(6);
    }
    std::optional<std::pair<std::string, std::string>> numberAndUnit;
    if (text.size() >= 15 && text.ends_with(" miles per hour")) {
        numberAndUnit = std::pair{std::string(text.substr(0, text.size() - 15)), std::string("mph")};
    } else if (text.find(" square ") != std::string_view::npos) {
        numberAndUnit = poweredUnit(text, " square ", "²");
    } else if (text.find(" cubic ") != std::string_view::npos) {
        numberAndUnit = poweredUnit(text, " cubic ", "³");
    } else {
        for (const auto &mapping : kUnitMappings) {
            if (text.ends_with(mapping.phrase)) {
                numberAndUnit = std::pair{std::string(text.substr(0, text.size() - mapping.phrase.size())),
                                          std::string(mapping.symbol)};
                break;
            }
        }
    }
    if (!numberAndUnit)
        return std::nullopt;
    const auto number = readSpokenMeasureNumber(numberAndUnit->first);
    if (!number)
        return std::nullopt;
    return std::pair{(negative ? "-" : "") + *number, numberAndUnit->second};
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lowerCopy = text::toLower(span);
    const std::string_view lower = text::trim(lowerCopy);
    std::optional<std::string> answer;
    if (lower.size() >= 15 && lower.ends_with(" miles per hour")) {
        if (const auto number = readSpokenMeasureNumber(lower.substr(0, lower.size() - 15)))
            answer = *number + " mph";
    } else if (lower.size() >= 38 && lower.ends_with(" kilograms force per square centimeter")) {
        if (const auto number = readSpokenMeasureNumber(lower.substr(0, lower.size() - 38)))
            answer = *number + " kgf/cm²";
    } else if (lower.find(" per square ") != std::string_view::npos) {
        answer = numberPerPoweredUnit(lower, " per square ", "²");
    } else if (lower.find(" per cubic ") != std::string_view::npos) {
        answer = numberPerPoweredUnit(lower, " per cubic ", "³");
    } else if (const std::size_t per = lower.find(" per "); per != std::string_view::npos) {
        const auto numberAndUnit = parse_number_and_unit(lower.substr(0, per));
        const auto symbol = get_unit_symbol(lower.substr(per + 5));
        if (numberAndUnit && symbol)
            answer = numberAndUnit->first + " " + numberAndUnit->second + "/" + std::string(*symbol);
    }
    if (answer)
        return answer;
    if (const auto numberAndUnit = parse_number_and_unit(lower))
        return numberAndUnit->first + " " + numberAndUnit->second;
    return std::nullopt;
}

} // namespace lexaro::itn::en::measure
