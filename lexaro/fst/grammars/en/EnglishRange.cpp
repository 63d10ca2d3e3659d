#include "lexaro/fst/grammars/en/EnglishRange.h"

#include "lexaro/fst/grammars/en/EnglishYears.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

ClassGrammar rangeClass(const EnglishNumbers &n, const RangeSideClasses &sides) {
    const cx::Fst cardinal = spokenForm(sides.cardinal);
    const cx::Fst money = spokenForm(sides.money);
    const cx::Fst measure = spokenForm(sides.measure);
    const cx::Fst date = spokenForm(sides.date);
    const cx::Fst time = spokenForm(sides.time);
    const cx::Fst anything = cx::closure(cx::sigma());
    const cx::Fst digit = anyDigit();

    std::vector<cx::Fst> signs;
    for (const char *sign : {"$", "£", "¥", "₩", "€"})
        signs.push_back(cx::accept(sign));
    const cx::Fst signedAmount = cx::compose(cx::concat({cx::unite(signs), anything}), money);
    const cx::Fst decadeShape = cx::concat({cx::optional(cx::accept("'")), cx::plus(digit), cx::accept("s")});
    const cx::Fst decade = cx::compose(decadeShape, date);
    const cx::Fst years = yearWords(n);
    const cx::Fst year4 = cx::compose(digitRun(4), years);
    const cx::Fst otherDigits = cx::compose(
        cx::unite({digitRun(1), digitRun(2), digitRun(3), cx::concat({digitRun(5), cx::closure(digit)})}),
        cardinal);

    // The cases in the rule's order, the first that applies deciding: "mid-", "+", "x", then the dash
    // cases money, time, measure, decades, years, cardinals. Cases sharing a side share its machine.
    auto joiner = [](std::string_view mark, std::string_view words, int rank) {
        return cx::weighted(cx::concat({optionalBlanks(), cx::cross(mark, words), optionalBlanks()}),
                            static_cast<float>(rank) * cx::kPrefer);
    };
    const cx::Fst withoutDash = cx::closure(cx::sigma("-"));
    const cx::Fst cardinalBeforeDash = cx::compose(withoutDash, cardinal);
    const cx::Fst cardinals = cx::concat(
        {cx::unite({cx::concat({cardinal, cx::unite({joiner("+", " plus ", 8), joiner("x", " x ", 7)})}),
                    cx::concat({cardinalBeforeDash, joiner("-", " - ", 1)})}),
         cardinal});
    const cx::Fst toMeasure = cx::concat({cardinalBeforeDash, joiner("-", " to ", 4), measure});
    auto dashPair = [&](const cx::Fst &left, int rank, const cx::Fst &right) {
        return cx::concat({cx::compose(withoutDash, left), joiner("-", " to ", rank), right});
    };
    const std::vector<cx::Fst> forms{
        cx::weighted(cx::concat({cx::cross("mid-", "mid "), optionalBlanks(), date}), 9 * cx::kPrefer),
        cardinals,
        toMeasure,
        dashPair(signedAmount, 6, signedAmount),
        dashPair(time, 5, time),
        dashPair(decade, 3, decade),
        dashPair(year4, 2, cx::unite({year4, otherDigits})),
    };
    const cx::Fst classify = cx::concat({tagOpen("tokens"), tagValue("range", cx::unite(forms)), tagClose()});
    const cx::Fst reader = cx::concat({readOpen("tokens"), readValue("range", copyValue()), readClose()});
    auto oc = cx::optimize(classify);
    return {oc, cx::optimize(reader)};
}

} // namespace lexaro::fst::grammars::en
