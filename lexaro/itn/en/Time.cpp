#include "lexaro/itn/en/Time.h"

#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <cstdio>
#include <vector>

namespace lexaro::itn::en::time {

namespace {

constexpr std::string_view kSpokenZones[] = {"g m t", "gmt",   "e s t", "est",   "p s t",
                                             "pst",   "c s t", "cst",   "m s t", "mst"};

struct SpokenDayHalf {
    std::string_view ending;
    std::string_view marker;
    bool letters; // letter endings follow the span's capitals
};
constexpr SpokenDayHalf kSpokenDayHalves[] = {{" a m", "a.m.", true},
                                              {" am", "a.m.", true},
                                              {" p m", "p.m.", true},
                                              {" pm", "p.m.", true},
                                              {" in the morning", "a.m.", false},
                                              {" in the afternoon", "p.m.", false},
                                              {" in the evening", "p.m.", false}};

constexpr std::string_view kSpokenHourWords[] = {"one",   "two",   "three", "four", "five",   "six",
                                                 "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
constexpr std::string_view kSpokenMinuteTens[] = {"twenty", "thirty", "forty", "fifty"};
constexpr std::string_view kSpokenMinuteUnits[] = {"one", "two",   "three", "four", "five",
                                                   "six", "seven", "eight", "nine"};

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() &&
           text::equalsIgnoreAsciiCase(text.substr(text.size() - ending.size()), ending);
}

bool hasLowerCaseAscii(std::string_view text) {
    for (char c : text)
        if (c >= 'a' && c <= 'z')
            return true;
    return false;
}

template <std::size_t N> int indexIn(const std::string_view (&table)[N], std::string_view word) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == word)
            return static_cast<int>(i);
    return -1;
}

std::optional<std::int64_t> readSpokenNumber(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value || *value < -1000000 || *value > 1000000)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// Hours outside 1 to 24 are not clock hours in any form.
std::optional<std::int64_t> readSpokenHour(std::string_view words) {
    const auto hour = readSpokenNumber(words);
    if (!hour || *hour < 1 || *hour > 24)
        return std::nullopt;
    return hour;
}

std::int64_t hourBefore(std::int64_t hour) {
    return hour == 1 ? 12 : hour - 1;
}

struct SpokenClock {
    std::string_view t;        // lower case, endings removed
    std::string_view original; // the same words as given
    std::string_view marker;
    std::string_view zone;
    std::string answer(std::int64_t hour, std::int64_t minute) const {
        return format_time(hour, minute, marker, zone);
    }
};

std::optional<std::string> parseToForm(const SpokenClock &c) {
    const std::size_t at = c.t.find(" to ");
    if (at == std::string_view::npos || c.t.find(" to ", at + 1) != std::string_view::npos)
        return std::nullopt;
    std::string_view minutePart = c.t.substr(0, at);
    bool minutesNamed = false;
    for (std::string_view unit : {" min", " mins", " minute", " minutes"})
        while (minutePart.ends_with(unit)) {
            minutePart.remove_suffix(unit.size());
            minutesNamed = true;
        }
    // 'one to ten' and 'three to one' are ranges and scores: only a marker, a zone or the word
    // "minutes" makes the form a clock time.
    if (!minutesNamed && c.marker.empty() && c.zone.empty())
        return std::nullopt;
    const auto hour = readSpokenHour(c.t.substr(at + 4));
    if (!hour)
        return std::nullopt;
    if (const auto minute = readSpokenNumber(minutePart)) {
        if (*minute < 1 || *minute > 59)
            return std::nullopt;
        return c.answer(hourBefore(*hour), 60 - *minute);
    }
    if (c.marker.empty() && c.zone.empty())
        return std::nullopt;
    const auto minuteWords = text::splitWhitespace(minutePart);
    if (minuteWords.size() < 2)
        return std::nullopt;
    const auto minute = readSpokenNumber(minuteWords.back());
    if (!minute || *minute < 1 || *minute > 59)
        return std::nullopt;
    // The leading words are copied as the speaker wrote them ('At ten to five pm' keeps 'At').
    const auto originalWords = text::splitWhitespace(c.original);
    std::vector<std::string_view> leading(
        originalWords.begin(), originalWords.begin() + static_cast<std::ptrdiff_t>(minuteWords.size() - 1));
    return text::join(leading, " ") + " " + c.answer(hourBefore(*hour), 60 - *minute);
}

std::optional<std::string> parseHourMinuteWords(const SpokenClock &c) {
    const auto words = text::splitWhitespace(c.t);
    const bool hasEnding = !c.marker.empty() || !c.zone.empty();
    if (words.size() == 1) {
        if (!hasEnding)
            return std::nullopt;
        const auto hour = readSpokenHour(words[0]);
        return hour ? std::optional(c.answer(*hour, 0)) : std::nullopt;
    }
    if (words.empty())
        return std::nullopt;
    const int hourIndex = indexIn(kSpokenHourWords, words[0]);
    if (hourIndex < 0)
        return std::nullopt;
    std::optional<std::int64_t> minute;
    if (words.size() == 2) {
        minute = readSpokenNumber(words[1]);
        if (minute && (*minute < 0 || *minute >= 60))
            minute.reset();
    } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
        minute = readSpokenNumber(words[2]);
        if (minute && (*minute < 0 || *minute >= 10))
            minute.reset();
    } else if (words.size() == 3) {
        const int tens = indexIn(kSpokenMinuteTens, words[1]);
        const int units = indexIn(kSpokenMinuteUnits, words[2]);
        if (tens >= 0 && units >= 0)
            minute = (tens + 2) * 10 + units + 1;
    }
    if (!minute)
        return std::nullopt;
    const std::int64_t hour = hourIndex + 1;
    // 'twelve thirty' alone is more often a number than a time.
    if (hour >= 10 && !hasEnding && *minute > 9)
        return std::nullopt;
    return c.answer(hour, *minute);
}

} // namespace

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view marker,
                        std::string_view zone) {
    char clock[48];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(hour),
                  static_cast<long long>(minute));
    std::string out = clock;
    if (!marker.empty())
        out += " " + std::string(marker);
    if (!zone.empty())
        out += " " + std::string(zone);
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    std::string_view rest = text::trim(span);
    // Endings are ASCII, so they are matched on the span itself and its letters copied as given.
    std::string zone;
    for (std::string_view ending : kSpokenZones) {
        if (endsWithIgnoringAsciiCase(rest, ending)) {
            for (char ch : rest.substr(rest.size() - ending.size()))
                if (ch != ' ')
                    zone += ch;
            rest = text::trim(rest.substr(0, rest.size() - ending.size()));
            break;
        }
    }
    std::string_view marker;
    for (const auto &half : kSpokenDayHalves) {
        if (endsWithIgnoringAsciiCase(rest, half.ending)) {
            const std::string_view asGiven = rest.substr(rest.size() - half.ending.size());
            marker = half.marker;
            if (half.letters && !hasLowerCaseAscii(asGiven))
                marker = half.marker[0] == 'a' ? "A.M." : "P.M.";
            rest = text::trim(rest.substr(0, rest.size() - half.ending.size()));
            break;
        }
    }
    const std::string lower = text::toLower(rest);
    const SpokenClock c{lower, rest, marker, zone};
    const std::string_view t = lower;

    if (t.size() >= 13 && t.starts_with("quarter past ")) {
        if (const auto hour = readSpokenHour(t.substr(13)))
            return c.answer(*hour, 15);
    }
    if (t.size() >= 10 && t.starts_with("half past ")) {
        if (const auto hour = readSpokenHour(t.substr(10)))
            return c.answer(*hour, 30);
    }
    for (std::string_view oclock : {" o'clock", " oclock"}) {
        if (t.ends_with(oclock)) {
            if (const auto hour = readSpokenHour(t.substr(0, t.size() - oclock.size())))
                return c.answer(*hour, 0);
        }
    }
    if (t.size() > 10 && t.starts_with("quarter to ")) {
        if (const auto hour = readSpokenHour(t.substr(11)))
            return c.answer(hourBefore(*hour), 45);
    }
    if (auto answer = parseToForm(c))
        return answer;
    return parseHourMinuteWords(c);
}

} // namespace lexaro::itn::en::time
