#include "lexaro/fst/grammars/en/EnglishTime.h"

#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

// Reads `written` in any letter case and writes `spoken`.
cx::Fst timeEnding(const std::vector<std::pair<const char *, const char *>> &endings) {
    std::vector<cx::Fst> parts;
    for (const auto &[written, spoken] : endings)
        parts.push_back(cx::concat({cx::erase(anyCaseWord(written)), cx::insert(spoken)}));
    return cx::unite(parts);
}

} // namespace

ClassGrammar timeClass(const EnglishNumbers &n) {
    const cx::Fst zeros = cx::closure(cx::accept("0"));
    auto upTo = [&](const char *max) {
        return cx::unite({cx::concat({zeros, digitsUpTo(max)}), cx::plus(cx::accept("0"))});
    };
    auto words = [&](const cx::Fst &digits) { return cx::compose(digits, n.words); };
    const cx::Fst hour = upTo("23");
    // Minutes and seconds are written with two digits: '16:9' is a ratio, not nine past four.
    const cx::Fst twoDigits = cx::concat({cx::charClass("012345"), anyDigit()});
    const cx::Fst minute = twoDigits;
    const cx::Fst zeroMinutes = cx::erase(cx::plus(cx::accept("0")));
    const cx::Fst someMinutes =
        cx::unite({cx::concat({cx::insert("oh "), words(cx::concat({zeros, nonZeroDigit()}))}),
                   words(cx::concat({zeros, cx::charClass("12345"), anyDigit()}))});
    const cx::Fst colon = cx::concat({optionalBlanks(), cx::remove(":"), optionalBlanks()});
    const cx::Fst point = cx::concat({optionalBlanks(), cx::remove("."), optionalBlanks()});
    const cx::Fst hours = tagValue("hours", words(hour));

    // '5:00' says "o'clock" only without a day half.
    auto hourMinute = [&](bool sayOclock, const cx::Fst &separator) {
        const cx::Fst full =
            sayOclock ? tagValue("minutes", cx::concat({zeroMinutes, cx::insert("o'clock")})) : zeroMinutes;
        return cx::concat(
            {hours, separator, cx::compose(twoDigits, cx::unite({tagValue("minutes", someMinutes), full}))});
    };
    auto counted = [&](const cx::Fst &value, const std::string &unit) {
        return cx::unite({cx::concat({words(cx::compose(value, n.isOne)), cx::insert(" " + unit)}),
                          cx::concat({words(cx::compose(value, n.notOne)), cx::insert(" " + unit + "s")})});
    };
    const cx::Fst threeFields = cx::concat({tagValue("hours", counted(hour, "hour")), colon,
                                            tagValue("minutes", counted(minute, "minute")), colon,
                                            tagValue("seconds", counted(minute, "second"))});

    const cx::Fst dayHalf = tagValue(
        "suffix",
        timeEnding(
            {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}));
    const cx::Fst zone = cx::concat({optionalBlanks(), tagValue("zone", timeEnding({{"e.s.t", "EST"},
                                                                                    {"est", "EST"},
                                                                                    {"p.s.t", "PST"},
                                                                                    {"pst", "PST"},
                                                                                    {"c.s.t", "CST"},
                                                                                    {"cst", "CST"},
                                                                                    {"m.s.t", "MST"},
                                                                                    {"mst", "MST"},
                                                                                    {"g.m.t", "GMT"},
                                                                                    {"gmt", "GMT"},
                                                                                    {"u.t.c", "UTC"},
                                                                                    {"utc", "UTC"}}))});
    const cx::Fst withoutDayHalf = cx::unite({hourMinute(true, colon), threeFields});
    const cx::Fst beforeDayHalf =
        cx::unite({hourMinute(false, colon), threeFields, hourMinute(false, point), hours});
    const cx::Fst fields =
        cx::unite({cx::concat({withoutDayHalf, cx::optional(zone)}),
                   cx::concat({beforeDayHalf, optionalBlanks(), dayHalf, cx::optional(zone)})});

    const cx::Fst reader = cx::concat(
        {readValue("hours", copyValue()), cx::optional(readValue("minutes", copyValue())),
         cx::optional(readValue("seconds", cx::concat({cx::insert("and "), copyValue()}))),
         cx::optional(readValue("suffix", copyValue())), cx::optional(readValue("zone", copyValue()))});
    return {cx::optimize(classToken("time", fields)), cx::optimize(classReader("time", reader))};
}

} // namespace lexaro::fst::grammars::en
