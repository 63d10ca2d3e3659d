#include "lexaro/fst/grammars/en/EnglishDate.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/grammars/en/EnglishYears.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

constexpr const char *kDateMonthNames[] = {"january",   "february", "march",    "april",
                                           "may",       "june",     "july",     "august",
                                           "september", "october",  "november", "december"};

// A month in any spelling the rule knows, any letter case, trailing full stops dropped.
cx::Fst dateMonthWord() {
    std::vector<cx::Fst> spellings;
    for (const char *name : kDateMonthNames) {
        const std::string full = name;
        spellings.push_back(anyCaseWord(full));
        spellings.push_back(cx::concat({cx::erase(anyCaseWord(full.substr(0, 3))), cx::insert(full)}));
    }
    spellings.push_back(cx::concat({cx::erase(anyCaseWord("sept")), cx::insert("september")}));
    return cx::optimize(cx::concat({cx::unite(spellings), cx::closure(cx::remove("."))}));
}

// Month numbers 1 to 12, leading zeros allowed, as names.
cx::Fst dateMonthNumber() {
    cx::StringPairs names;
    for (int month = 1; month <= 12; ++month)
        names.emplace_back(std::to_string(month), kDateMonthNames[month - 1]);
    return cx::concat({cx::closure(cx::remove("0")), cx::stringMap(names)});
}

} // namespace

ClassGrammar dateClass(const EnglishNumbers &n) {
    const cx::Fst digit = anyDigit();
    const cx::Fst zeros = cx::closure(cx::accept("0"));
    const cx::Fst years = yearWords(n);
    const cx::Fst month = dateMonthWord();
    const cx::Fst dayValue = cx::concat({zeros, digitsUpTo("31")});
    // A day with the ordinal endings the rule strips, in the order it strips them.
    const cx::Fst dayWord = cx::concat({cx::compose(dayValue, n.ordinalWords), cx::closure(cx::remove("th")),
                                        cx::closure(cx::remove("rd")), cx::closure(cx::remove("nd")),
                                        cx::closure(cx::remove("st"))});
    const cx::Fst fourDigits = digitRun(4);
    const cx::Fst year4 = cx::compose(fourDigits, years);
    // Two-digit years: '05' digit by digit, '95' as a number.
    const cx::Fst yearField = cx::unite({year4, cx::compose(cx::concat({cx::accept("0"), digit}), n.spelled),
                                         cx::compose(cx::concat({nonZeroDigit(), digit}), n.words)});
    auto withComma = [](const char *name, const cx::Fst &value) {
        return tagValue(name, cx::concat({value, cx::insert(",")}));
    };

    // Word dates: words split at blanks, commas and dashes; with a comma anywhere the year follows a
    // comma, which goes with the field before it. No separator at either end, so a sentence keeps its
    // commas.
    const cx::Fst anySeparator = cx::erase(cx::plus(cx::charClass(" ,-")));
    const cx::Fst plainSeparator = cx::erase(cx::plus(cx::charClass(" -")));
    const cx::Fst commaSeparator = cx::erase(
        cx::concat({cx::closure(cx::charClass(" ,-")), cx::accept(","), cx::closure(cx::charClass(" ,-"))}));
    const cx::Fst year = tagValue("year", year4);
    auto wordDate = [&](const char *firstName, const cx::Fst &first, const char *secondName,
                        const cx::Fst &second) {
        const cx::Fst firstTag = tagValue(firstName, first), secondTag = tagValue(secondName, second);
        return cx::unite(
            {cx::concat({firstTag, anySeparator, secondTag}),
             cx::concat({firstTag, plainSeparator, secondTag, plainSeparator, year}),
             cx::concat({firstTag, commaSeparator, withComma(secondName, second), anySeparator, year}),
             cx::concat({firstTag, plainSeparator, withComma(secondName, second), commaSeparator, year})});
    };
    const cx::Fst monthFirst = wordDate("month", month, "day", dayWord);
    const cx::Fst dayFirst = wordDate("day", dayWord, "month", month);

    // Numeric dates: exactly two of one separator, blanks around the fields. When both readings fit,
    // the first field is the month.
    const cx::Fst notFourLong =
        cx::unite({digitRun(1), digitRun(2), digitRun(3), cx::concat({digitRun(5), cx::closure(digit)})});
    const cx::Fst dayAbove12 =
        cx::compose(cx::concat({zeros, cx::unite({cx::concat({cx::accept("1"), cx::charClass("3456789")}),
                                                  cx::concat({cx::accept("2"), digit}),
                                                  cx::concat({cx::accept("3"), cx::charClass("01")})})}),
                    notFourLong);
    const cx::Fst monthNumberWord = dateMonthNumber();
    std::vector<cx::Fst> numeric;
    for (const char *separatorText : {"/", "-", "."}) {
        const cx::Fst separator = cx::concat({optionalBlanks(), cx::remove(separatorText), optionalBlanks()});
        // A month word keeps its full stops only where they are not the separator.
        const cx::Fst monthHere =
            std::string(separatorText) == "." ? cx::compose(cx::closure(cx::sigma(".")), month) : month;
        numeric.push_back(cx::concat({tagValue("month", monthHere), separator, tagValue("day", dayWord),
                                      separator, tagValue("year", yearField)}));
        // Year first: written year, month, day; spoken month, day, year.
        numeric.push_back(
            cx::concat({tagValue("field_order", cx::insert("year month day")), tagValue("year", year4),
                        separator, tagValue("month", monthNumberWord), separator, tagValue("day", dayWord)}));
        numeric.push_back(
            cx::concat({tagValue("day", cx::compose(dayAbove12, n.ordinalWords)), separator,
                        tagValue("month", monthNumberWord), separator, tagValue("year", yearField)}));
        numeric.push_back(cx::concat({tagValue("month", cx::compose(notFourLong, monthNumberWord)), separator,
                                      tagValue("day", cx::compose(dayValue, n.ordinalWords)), separator,
                                      tagValue("year", yearField)}));
    }

    // Decades: '1990s', '1990 s', ''80s', '1900s'; the last word of the year made plural.
    cx::StringPairs plurals{{"ten", "tens"},          {"twenty", "twenties"},   {"thirty", "thirties"},
                            {"forty", "forties"},     {"fifty", "fifties"},     {"sixty", "sixties"},
                            {"seventy", "seventies"}, {"eighty", "eighties"},   {"ninety", "nineties"},
                            {"hundred", "hundreds"},  {"thousand", "thousands"}};
    const cx::Fst wordsBefore = cx::closure(cx::concat({cx::plus(cx::sigma(" ")), cx::accept(" ")}));
    const cx::Fst pluralLast = cx::concat({wordsBefore, cx::stringMap(plurals)});
    const cx::Fst decadeYears = cx::unite(
        {cx::compose(cx::compose(cx::concat({nonZeroDigit(), digit, digit, cx::accept("0")}), years),
                     pluralLast),
         cx::compose(cx::compose(cx::concat({nonZeroDigit(), cx::accept("0")}), n.words), pluralLast)});
    const cx::Fst decade = tagValue("year", cx::concat({cx::optional(cx::remove("'")), decadeYears,
                                                        cx::optional(cx::remove(" ")), cx::remove("s")}));

    // Quarters: '1Q 2020', '3q19'.
    const cx::Fst quarter = cx::concat(
        {tagValue("day", cx::concat({cx::compose(cx::concat({zeros, cx::charClass("1234")}), n.ordinalWords),
                                     cx::insert(" quarter")})),
         optionalBlanks(), cx::erase(cx::charClass("Qq")), optionalBlanks(),
         tagValue("year", cx::compose(cx::unite({digitRun(2), fourDigits}), years))});
    // Eras: '500 BC', '44 b.c.', '1066 A.D.'.
    const cx::Fst dots = cx::closure(cx::remove("."));
    auto eraWord = [&](char first, char second) {
        const std::string upper{static_cast<char>(first - 'a' + 'A'), static_cast<char>(second - 'a' + 'A')};
        return cx::concat({dots, cx::erase(anyCaseWord(std::string(1, first))), dots,
                           cx::erase(anyCaseWord(std::string(1, second))), dots, cx::insert(upper)});
    };
    const cx::Fst era = cx::concat({tagValue("year", years), blanks(),
                                    tagValue("era", cx::unite({eraWord('a', 'd'), eraWord('b', 'c')}))});
    // Bare years from 1000 to 2099, not whole hundreds.
    const cx::Fst bareYear = tagValue(
        "year", cx::compose(cx::concat({cx::unite({cx::concat({cx::accept("1"), digit}), cx::accept("20")}),
                                        cx::unite({cx::concat({digit, nonZeroDigit()}),
                                                   cx::concat({nonZeroDigit(), digit})})}),
                            cx::compose(fourDigits, years)));

    const cx::Fst fields =
        cx::unite({cx::weighted(decade, 7 * cx::kPrefer),
                   cx::weighted(cx::concat({cx::remove("the "), dayFirst}), 6 * cx::kPrefer),
                   cx::weighted(cx::unite({monthFirst, dayFirst}), 5 * cx::kPrefer),
                   cx::weighted(cx::unite(numeric), 4 * cx::kPrefer), cx::weighted(quarter, 3 * cx::kPrefer),
                   cx::weighted(era, 2 * cx::kPrefer), cx::weighted(bareYear, cx::kPrefer)});

    const cx::Fst copy = copyValue();
    const cx::Fst monthFirstReader =
        cx::concat({readValue("month", copy), readValue("day", copy), cx::optional(readValue("year", copy))});
    const cx::Fst reader = cx::unite(
        {monthFirstReader, cx::concat({readValue("field_order", cx::erase(copy)), monthFirstReader}),
         cx::concat({cx::insert("the "), readValue("day", copy), cx::insert("of "),
                     cx::unite({cx::concat({readValue("month", copy), cx::optional(readValue("year", copy))}),
                                readValue("year", copy)})}),
         cx::concat({readValue("year", copy), cx::optional(readValue("era", copy))})});
    return {cx::optimize(classToken("date", fields)), cx::optimize(classReader("date", reader))};
}

} // namespace lexaro::fst::grammars::en
