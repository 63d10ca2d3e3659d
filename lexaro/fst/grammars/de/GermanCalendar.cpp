#include "lexaro/fst/grammars/de/GermanCalendar.h"

#include "lexaro/fst/grammars/de/GermanContext.h"

#include <string>

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

cc::ClassGrammar germanDateClass(const cc::LanguageDescription &language, const GermanNumbers &numbers,
                                 const cx::Fst &stem) {
    const cc::WordTable words(language.tables / "words.tsv");
    std::vector<cx::Fst> numbered, named;
    for (const auto &row : cc::readTableRows(language.tables / "months.tsv", 2)) {
        numbered.push_back(cx::compose(cc::numberBetween(std::stoi(row[0]), std::stoi(row[0]), true),
                                       cx::cross(row[0], row[1])));
        named.push_back(cx::accept(row[1]));
    }
    const cx::Fst dayStem = cx::optimize(cx::compose(cc::numberBetween(1, 31, true), stem));
    const cx::Fst year =
        cc::fieldOf("year", cx::compose(cx::concat({cx::charClass("12"), cc::digitsOf(3)}), numbers.year()));
    const cx::Fst numberedMonth = cc::fieldOf("month", cx::unite(numbered));
    const cx::Fst namedMonth = cc::fieldOf("month", cx::unite(named));
    // After "am" and its kin a day and month alone are a date too ('am 24.12.'); its last full stop
    // belongs to the month.
    auto date = [&](const std::string &ending, bool afterContext) {
        const cx::Fst day =
            cx::concat({cc::fieldOf("day", withOrdinalEnding(dayStem, ending)), cx::remove(".")});
        std::vector<cx::Fst> forms{cx::concat({day, numberedMonth, cx::remove("."), year}),
                                   cx::concat({day, cc::optionalGapBlanks(), namedMonth,
                                               cx::optional(cx::concat({cc::gapBlanks(), year}))})};
        if (afterContext)
            forms.push_back(cx::concat({day, numberedMonth, cx::remove(".")}));
        return cc::classTokenOf("date", cx::unite(forms));
    };
    std::vector<cx::Fst> forms{date(words.wordOf("ordinal_ending_in_date"), false)};
    for (const auto &[ending, contextWords] : contextWordTokens(language.tables))
        forms.push_back(cx::concat({contextWords, cc::gapBlanks(), date(ending, true)}));
    const cx::Fst reader =
        cx::concat({cc::sayField("day"), cc::sayField("month"), cx::optional(cc::sayField("year"))});
    return {cx::optimize(cx::unite(forms)), cx::optimize(cc::classTokenReader("date", reader))};
}

cc::ClassGrammar germanTimeClass(const cc::LanguageDescription &language) {
    const cc::WordTable words(language.tables / "words.tsv");
    const std::string hour = words.wordOf("hour");
    const cx::Fst hours = cc::fieldOf(
        "hours", cx::concat({cx::compose(cc::numberBetween(0, 23, true), language.cardinalMasculine),
                             cx::insert(" " + hour)}));
    const cx::Fst minuteDigits = cx::unite({cx::concat({cx::remove("0"), cc::nonZeroDigitChar()}),
                                            cx::concat({cx::charClass("12345"), cc::digitChar()})});
    const cx::Fst minutes =
        cx::unite({cc::fieldOf("minutes", cx::compose(minuteDigits, language.cardinal)), cx::remove("00")});
    const cx::Fst hourMark = cx::concat({cc::optionalGapBlanks(), cx::remove(words.wordOf("hour_mark"))});
    const cx::Fst forms =
        cx::unite({cx::concat({hours, cx::remove(":"), minutes, cx::optional(hourMark)}),
                   cx::concat({hours, cx::remove("."), minutes, hourMark}), cx::concat({hours, hourMark})});
    const cx::Fst reader = cx::concat({cc::sayField("hours"), cx::optional(cc::sayField("minutes"))});
    return {cx::optimize(cc::classTokenOf("time", forms)),
            cx::optimize(cc::classTokenReader("time", reader))};
}

} // namespace lexaro::fst::grammars::de
