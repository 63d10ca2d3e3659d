#include "lexaro/fst/grammars/en/EnglishYears.h"

#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

cx::Fst yearWords(const EnglishNumbers &n) {
    const cx::Fst digit = anyDigit();
    const cx::Fst nonZero = nonZeroDigit();
    auto spoken = [&](const cx::Fst &digits) { return cx::compose(digits, n.words); };
    const cx::Fst upTo99 = spoken(cx::unite({nonZero, cx::concat({nonZero, digit})}));
    // The last two digits after the leading ones: "oh five", or "ninety five".
    const cx::Fst lastTwo = cx::unite({cx::concat({cx::cross("0", " oh "), spoken(nonZero)}),
                                       cx::concat({cx::insert(" "), spoken(cx::concat({nonZero, digit}))})});
    const cx::Fst hundreds = cx::unite(
        {cx::concat({spoken(nonZero), cx::cross("00", " hundred")}), cx::concat({spoken(nonZero), lastTwo})});
    // Four digits and more: the leading digits, then the last two; 2001 to 2009 say "two thousand".
    const cx::Fst leadingNot20 =
        cx::unite({cx::concat({nonZero, digit, cx::plus(digit)}),
                   cx::concat({cx::charClass("13456789"), digit}), cx::concat({cx::accept("2"), nonZero})});
    const cx::Fst withRest = cx::unite(
        {cx::concat({spoken(leadingNot20), cx::cross("0", " oh "), spoken(nonZero)}),
         cx::concat({cx::cross("200", "two thousand "), spoken(nonZero)}),
         cx::concat({spoken(cx::concat({nonZero, cx::plus(digit)})), cx::insert(" "),
                     spoken(cx::concat({nonZero, digit}))}),
         cx::concat(
             {spoken(cx::concat({nonZero, cx::closure(digit), nonZero})), cx::cross("00", " hundred")}),
         cx::concat({spoken(cx::concat({nonZero, cx::closure(digit)})), cx::cross("000", " thousand")})});
    const cx::Fst large = cx::compose(digitsUpTo("4294967295"), withRest);
    const cx::Fst zeros = cx::closure(cx::remove("0"));
    return cx::optimize(cx::unite({cx::concat({zeros, cx::unite({upTo99, hundreds, large})}),
                                   cx::concat({cx::erase(cx::plus(cx::accept("0"))), cx::insert("zero")})}));
}

} // namespace lexaro::fst::grammars::en
