#include "lexaro/tn/en/Time.h"

#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <vector>

namespace lexaro::tn::en::time {

namespace {

struct ClockEnding {
    std::string_view ending;
    std::string_view spoken;
};

// Dotted form of each zone before its letters.
constexpr ClockEnding kClockZones[] = {{"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"},
                                       {"c.s.t", "CST"}, {"cst", "CST"}, {"m.s.t", "MST"}, {"mst", "MST"},
                                       {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"}};
// Longest first, so 'a.m.' is not read as 'a.m' plus a dot.
constexpr ClockEnding kClockDayHalves[] = {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"},
                                           {"p.m", "PM"},  {"am", "AM"},   {"pm", "PM"}};

std::string_view takeClockEnding(std::string_view &text, const auto &table) {
    for (const auto &entry : table) {
        if (text.ends_with(entry.ending)) {
            text.remove_suffix(entry.ending.size());
            return entry.spoken;
        }
    }
    return {};
}

std::string plural(std::uint32_t n, std::string_view unit) {
    return number_to_words(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

// Minutes and seconds are written with two digits: '16:9' is a ratio, not nine past four.
bool twoDigitField(std::string_view field) {
    return text::trim(field).size() == 2;
}

std::optional<std::string> spell_colon_time(std::string_view text, bool hasDayHalf) {
    std::vector<std::uint32_t> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view piece =
            text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        const auto field = parse_u32(piece);
        if (!field || (start > 0 && !twoDigitField(piece)))
            return std::nullopt;
        fields.push_back(*field);
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (fields.size() == 2) {
        if (fields[0] > 23 || fields[1] > 59)
            return std::nullopt;
        return spell_hour_minute(fields[0], fields[1], !hasDayHalf);
    }
    if (fields.size() == 3) {
        if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59)
            return std::nullopt;
        return plural(fields[0], "hour") + " " + plural(fields[1], "minute") + " and " +
               plural(fields[2], "second");
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    text = text::trim(text);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool sayOclock) {
    if (minute == 0)
        return number_to_words(hour) + (sayOclock ? " o'clock" : "");
    return number_to_words(hour) + (minute < 10 ? " oh " : " ") + number_to_words(minute);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::toLower(text::trim(span));
    std::string_view rest(lower);
    const std::string_view zone = takeClockEnding(rest, kClockZones);
    rest = text::trimEnd(rest);
    const std::string_view dayHalf = takeClockEnding(rest, kClockDayHalves);
    rest = text::trim(rest);

    std::optional<std::string> words;
    if (rest.find(':') != std::string_view::npos) {
        words = spell_colon_time(rest, !dayHalf.empty());
    } else if (!dayHalf.empty()) {
        const std::size_t dot = rest.find('.');
        if (dot != std::string_view::npos) {
            const auto hour = parse_u32(rest.substr(0, dot));
            const auto minute = parse_u32(rest.substr(dot + 1));
            if (hour && minute && twoDigitField(rest.substr(dot + 1)) && *hour <= 23 && *minute <= 59)
                words = spell_hour_minute(*hour, *minute, false);
        } else if (const auto hour = parse_u32(rest); hour && *hour <= 23) {
            words = number_to_words(*hour);
        }
    }
    if (!words)
        return std::nullopt;
    if (!dayHalf.empty())
        *words += " " + std::string(dayHalf);
    if (!zone.empty())
        *words += " " + std::string(zone);
    return words;
}

} // namespace lexaro::tn::en::time
