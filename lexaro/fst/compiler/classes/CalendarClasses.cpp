#include "lexaro/fst/compiler/classes/CalendarClasses.h"

#include <string>

namespace lexaro::fst::compiler::classes {

namespace {

std::string capitalised(const std::string &word) {
    std::string out = word;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

} // namespace

ClassGrammar dateClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "words.tsv");
    const std::string connector = words.wordOf("date_connector");
    std::vector<Fst> numbered, named;
    for (const auto &row : readTableRows(language.tables / "months.tsv", 2)) {
        const std::string &number = row[0], &name = row[1];
        numbered.push_back(cross(number, name));
        if (number.size() == 1)
            numbered.push_back(cross("0" + number, name));
        named.push_back(unite({cross(name, name), cross(capitalised(name), name)}));
    }
    const Fst firstDay = compose(numberBetween(1, 1, true), cross("1", words.wordOf("first_day")));
    std::vector<Fst> dayForms{firstDay, compose(numberBetween(2, 31, true), language.cardinal)};
    if (language.dayOrdinal)
        dayForms.push_back(*language.dayOrdinal);
    const Fst day = fieldOf("day", unite(dayForms));
    const Fst year = fieldOf("year", compose(concat({charClass("12"), digitsOf(3)}), language.cardinal));
    const Fst separator = unite({remove("/"), remove("-"), remove(".")});
    const Fst numericDate = concat({day, separator, fieldOf("month", unite(numbered)), separator, year});
    const Fst writtenGap =
        connector.empty() ? gapBlanks() : concat({gapBlanks(), remove(connector), gapBlanks()});
    const Fst writtenDate =
        concat({day, writtenGap, fieldOf("month", unite(named)), optional(concat({writtenGap, year}))});
    const Fst reader = concat({sayField("day"), spokenWords(connector), sayField("month"),
                               optional(concat({spokenWords(connector), sayField("year")}))});
    return {optimize(classTokenOf("date", unite({numericDate, writtenDate}))),
            optimize(classTokenReader("date", reader))};
}

ClassGrammar timeClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "time.tsv");
    const std::string singular = words.wordOf("hour_singular"), plural = words.wordOf("hour_plural");
    const std::string mark = words.wordOf("hour_mark");
    const Fst hourNumber = numberBetween(0, 23, true);
    const Fst hourWords =
        unite({concat({compose(compose(hourNumber, accept("1")), language.cardinalFeminine),
                       insert(singular.empty() ? "" : " " + singular)}),
               concat({compose(compose(hourNumber, difference(projectOutput(hourNumber), accept("1"))),
                               language.cardinalFeminine),
                       insert(plural.empty() ? "" : " " + plural)})});
    const Fst hours = fieldOf("hours", hourWords);
    const Fst minuteDigits =
        unite({concat({accept("0"), nonZeroDigitChar()}), concat({charClass("12345"), digitChar()})});
    const Fst minutes = fieldOf(
        "minutes", compose(minuteDigits, concat({unite({remove("0"), accept("")}), language.cardinal})));
    std::vector<Fst> forms{concat({hours, remove(":"), unite({minutes, remove("00")})})};
    if (!mark.empty())
        forms.push_back(concat({hours, remove(mark), optional(unite({minutes, remove("00")}))}));
    const Fst reader =
        concat({sayField("hours"),
                unite({concat({spokenWords(words.wordOf("minutes_connector")), sayField("minutes")}),
                       spokenWords(words.wordOf("full_hour"))})});
    return {optimize(classTokenOf("time", unite(forms))), optimize(classTokenReader("time", reader))};
}

} // namespace lexaro::fst::compiler::classes
