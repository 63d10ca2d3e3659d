#include "lexaro/tn/en/Address.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"
#include "lexaro/tn/en/Ordinal.h"
#include "lexaro/tn/en/Year.h"

#include <vector>

namespace lexaro::tn::en::address {

namespace {

bool isAddressAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string asciiLowerAddress(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view lookUpName(const NameMap &map, std::string_view key) {
    const auto hit = map.find(key);
    return hit == map.end() ? std::string_view{} : hit->second;
}

} // namespace

const NameMap &SUFFIX() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &map = *new const NameMap{
        {"st", "Street"},   {"ave", "Avenue"},      {"blvd", "Boulevard"}, {"rd", "Road"},
        {"dr", "Drive"},    {"ln", "Lane"},         {"ct", "Court"},       {"pl", "Place"},
        {"ter", "Terrace"}, {"cir", "Circle"},      {"way", "Way"},        {"pkwy", "Parkway"},
        {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},      {"trl", "Trail"}};
    return map;
}

const NameMap &DIRECTIONAL() {
    static const auto &map = *new const NameMap{{"N", "North"},      {"S", "South"},      {"E", "East"},
                                                {"W", "West"},       {"NE", "Northeast"}, {"NW", "Northwest"},
                                                {"SE", "Southeast"}, {"SW", "Southwest"}};
    return map;
}

const NameMap &STATE() {
    static const auto &map = *new const NameMap{
        {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},      {"AR", "Arkansas"},
        {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},  {"DE", "Delaware"},
        {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},       {"ID", "Idaho"},
        {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},         {"KS", "Kansas"},
        {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},        {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},    {"MS", "Mississippi"},
        {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},     {"NV", "Nevada"},
        {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},   {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},         {"OK", "Oklahoma"},
        {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
        {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},        {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},   {"WV", "West Virginia"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
    return map;
}

std::string read_house_number(std::uint32_t number) {
    const std::string year = verbalize_year(number);
    std::string out;
    for (std::string_view word : text::splitWhitespace(year)) {
        if (!out.empty())
            out += ' ';
        out += word == "oh" ? "zero" : word;
    }
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = text::trim(span);
    if (text.empty() || !isAddressAlnum(text.back()))
        return std::nullopt;
    std::string spaced;
    for (char c : text) {
        if (c == ',')
            spaced += " , ";
        else
            spaced += c;
    }
    const auto tokens = text::splitWhitespace(spaced);
    if (tokens.size() < 2 || !isAsciiDigits(tokens[0]))
        return std::nullopt;
    const auto house = parseDigits(tokens[0], 0xFFFFFFFFu);
    if (!house)
        return std::nullopt;
    std::vector<std::string> parts{read_house_number(static_cast<std::uint32_t>(*house))};
    std::size_t k = 1;
    if (const std::string_view direction = lookUpName(DIRECTIONAL(), tokens[1]); !direction.empty()) {
        parts.emplace_back(direction);
        k = 2;
    }
    // Between the number and the street word stands a street name: capitalised words or an ordinal
    // ('123 Main St', '5 West 42nd St'). Prose words ('10 minutes for Dr', '1905 miles all the way')
    // make no address.
    bool suffixFound = false;
    std::size_t nameWords = 0;
    for (; k < tokens.size() && !suffixFound; ++k) {
        const std::string_view token = tokens[k];
        if (token == ",")
            return std::nullopt;
        const std::string_view suffix = lookUpName(SUFFIX(), asciiLowerAddress(token));
        if (!suffix.empty() && nameWords > 0 && token[0] >= 'A' && token[0] <= 'Z') {
            parts.emplace_back(suffix);
            suffixFound = true;
        } else if (auto ordinal = ordinal::parse(token)) {
            parts.push_back(std::move(*ordinal));
            ++nameWords;
        } else if (token[0] >= 'A' && token[0] <= 'Z') {
            parts.emplace_back(token);
            ++nameWords;
        } else {
            return std::nullopt;
        }
    }
    if (!suffixFound)
        return std::nullopt;
    if (k < tokens.size() && tokens[k] != ",")
        return std::nullopt;
    for (; k < tokens.size(); ++k) {
        const std::string_view token = tokens[k];
        if (const std::string_view state = lookUpName(STATE(), token); !state.empty())
            parts.emplace_back(state);
        else if (token.size() == 5 && isAsciiDigits(token))
            parts.push_back(spell_digits(token));
        else
            parts.emplace_back(token);
    }
    std::string out;
    for (const std::string &part : parts) {
        if (!out.empty() && part != ",")
            out += ' ';
        out += part;
    }
    return out;
}

} // namespace lexaro::tn::en::address
