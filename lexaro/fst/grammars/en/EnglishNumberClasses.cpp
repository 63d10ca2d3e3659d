#include "lexaro/fst/grammars/en/EnglishNumberClasses.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

const cx::Fst &negativeTag() {
    static const cx::Fst tag = tagValue("negative", cx::cross("-", "true"));
    return tag;
}

cx::Fst negativeReader() {
    return cx::optional(readValue("negative", cx::cross("true", "minus")));
}

// Digit strings (before composition with a words machine) by the suffix that fits them.
cx::Fst digitsEndingIn(std::string_view lastDigits) {
    return cx::concat({cx::closure(anyDigit()), cx::charClass(lastDigits)});
}

cx::Fst suffixFits(std::string_view suffix) {
    const cx::Fst teen = cx::concat({cx::closure(anyDigit()), cx::accept("1"), cx::charClass("123")});
    const cx::Fst notTeen = cx::optional(cx::concat({cx::closure(anyDigit()), cx::charClass("023456789")}));
    if (suffix == "st")
        return cx::concat({notTeen, cx::accept("1")});
    if (suffix == "nd")
        return cx::concat({notTeen, cx::accept("2")});
    if (suffix == "rd")
        return cx::concat({notTeen, cx::accept("3")});
    return cx::unite({teen, digitsEndingIn("0456789")});
}

// A signed 64-bit number as `number_to_words` speaks it: "minus" before a negative value, none for
// minus zero; a "+" is read and dropped.
cx::Fst signedWords(const cx::Fst &unsignedWords) {
    const cx::Fst zeros = cx::plus(cx::accept("0"));
    const cx::Fst nonZero = cx::compose(
        cx::concat({cx::closure(cx::accept("0")), nonZeroDigit(), cx::closure(anyDigit())}), unsignedWords);
    return cx::unite({unsignedWords, cx::concat({cx::remove("+"), unsignedWords}),
                      cx::concat({cx::remove("-"), cx::insert("minus "), nonZero}),
                      cx::concat({cx::remove("-"), cx::compose(zeros, unsignedWords)})});
}

} // namespace

ClassGrammar cardinalClass(const EnglishNumbers &n) {
    const cx::Fst digit = anyDigit();
    // No sign, no comma, two digits or more with a leading zero or five or more: digit by digit.
    const cx::Fst spelledInput = cx::unite(
        {cx::concat({cx::accept("0"), cx::plus(digit)}), cx::concat({digitRun(5), cx::closure(digit)})});
    const cx::Fst bySpelling = cx::compose(spelledInput, n.spelled);
    // Otherwise the "and" form: a sign, a comma, or one to four digits without a leading zero.
    const cx::Fst shortPlain =
        cx::unite({digit, cx::concat({nonZeroDigit(), digit}), cx::concat({nonZeroDigit(), digitRun(2)}),
                   cx::concat({nonZeroDigit(), digitRun(3)})});
    const cx::Fst withComma =
        cx::concat({cx::closure(cx::sigma()), cx::accept(","), cx::closure(cx::sigma())});
    const cx::Fst asNumber = cx::compose(n.commaDigits, n.andWords);
    const cx::Fst unsignedAnd =
        cx::unite({cx::compose(shortPlain, n.andWords), cx::compose(withComma, asNumber)});
    const cx::Fst fields = cx::unite({tagValue("integer", bySpelling), tagValue("integer", unsignedAnd),
                                      cx::concat({negativeTag(), tagValue("integer", asNumber)})});
    const cx::Fst reader = cx::concat({negativeReader(), readValue("integer", copyValue())});
    return {cx::optimize(classToken("cardinal", fields)), cx::optimize(classReader("cardinal", reader))};
}

ClassGrammar ordinalClass(const EnglishNumbers &n) {
    std::vector<cx::Fst> forms;
    const cx::Fst upTo99 = cx::concat(
        {cx::closure(cx::accept("0")), cx::unite({anyDigit(), cx::concat({nonZeroDigit(), anyDigit()})})});
    const cx::Fst above99 =
        cx::concat({cx::closure(cx::accept("0")), nonZeroDigit(), digitRun(2), cx::closure(anyDigit())});
    // A suffix that does not fit: the number read out (digit by digit above 99), the letters kept.
    const cx::Fst mismatchWords = cx::unite(
        {cx::compose(upTo99, n.words), cx::compose(cx::compose(above99, n.int64Digits), n.spelled)});
    const std::string suffixes[] = {"st", "nd", "rd", "th"};
    for (const auto &suffix : suffixes) {
        std::vector<cx::Fst> others;
        for (const auto &other : suffixes)
            if (other != suffix)
                others.push_back(suffixFits(other));
        const cx::Fst fitting = cx::compose(n.commaDigits, cx::compose(suffixFits(suffix), n.ordinalWords));
        const cx::Fst misfitting = cx::compose(n.commaDigits, cx::compose(cx::unite(others), mismatchWords));
        forms.push_back(cx::concat({tagValue("integer", fitting), cx::remove(suffix)}));
        forms.push_back(
            cx::concat({tagValue("integer", misfitting), tagValue("suffix", cx::accept(suffix))}));
    }
    const cx::Fst reader =
        cx::concat({readValue("integer", copyValue()), cx::optional(readValue("suffix", copyValue()))});
    return {cx::optimize(classToken("ordinal", cx::unite(forms))),
            cx::optimize(classReader("ordinal", reader))};
}

ClassGrammar decimalClass(const EnglishNumbers &n) {
    const cx::Fst digit = anyDigit();
    const cx::Fst sign = cx::optional(negativeTag());
    const cx::Fst fraction =
        cx::concat({cx::remove("."), tagValue("fractional_part", cx::compose(cx::plus(digit), n.spelled))});
    const cx::Fst withPoint = cx::concat(
        {sign, cx::optional(tagValue("integer_part", cx::compose(cx::plus(digit), n.words))), fraction});
    const cx::Fst whole = cx::concat({sign, tagValue("integer_part", cx::compose(cx::plus(digit), n.words))});
    std::vector<cx::Fst> scaleWords;
    for (const char *word : {"thousand", "million", "billion", "trillion", "quadrillion", "quintillion"})
        scaleWords.push_back(cx::accept(word));
    const cx::Fst scale =
        cx::unite({cx::concat({optionalBlanks(), tagValue("quantity", cx::unite(scaleWords))}),
                   cx::concat({blanks(), tagValue("quantity", cx::charClass("KMBGT"))})});
    const cx::Fst fields = cx::unite({withPoint, cx::concat({withPoint, scale}), cx::concat({whole, scale})});
    const cx::Fst reader = cx::concat(
        {negativeReader(), cx::optional(readValue("integer_part", copyValue())),
         cx::optional(readValue("fractional_part", cx::concat({cx::insert("point "), copyValue()}))),
         cx::optional(readValue("quantity", copyValue()))});
    return {cx::optimize(classToken("decimal", fields)), cx::optimize(classReader("decimal", reader))};
}

ClassGrammar fractionClass(const EnglishNumbers &n) {
    const cx::Fst signedInt = signedWords(n.words);
    const cx::Fst anyCaseSuffix = cx::unite({cx::concat({cx::charClass("sS"), cx::charClass("tT")}),
                                             cx::concat({cx::charClass("nN"), cx::charClass("dD")}),
                                             cx::concat({cx::charClass("rR"), cx::charClass("dD")}),
                                             cx::concat({cx::charClass("tT"), cx::charClass("hH")})});
    // Denominator inputs: a signed number, or digits with any ordinal suffix, which is dropped.
    const cx::Fst signedDigits = cx::concat({cx::optional(cx::charClass("+-")), cx::plus(anyDigit())});
    auto denominatorOf = [&](const cx::Fst &unsignedValues) {
        return cx::unite({cx::concat({cx::optional(cx::remove("+")), unsignedValues}),
                          cx::concat({unsignedValues, cx::erase(anyCaseSuffix)})});
    };
    const cx::Fst zeros = cx::closure(cx::accept("0"));
    auto valueIs = [&](char d) { return cx::concat({zeros, cx::accept(std::string(1, d))}); };
    // A denominator counts parts: never zero and never negative, as in the rule.
    const cx::Fst unsignedOther = cx::unite({cx::concat({zeros, cx::charClass("56789")}),
                                             cx::concat({zeros, nonZeroDigit(), cx::plus(anyDigit())})});
    const cx::Fst otherDenominator =
        denominatorOf(cx::compose(cx::compose(unsignedOther, n.int64Digits), n.ordinalWords));
    auto fixedDenominator = [&](char d, std::string_view word) {
        return cx::concat({cx::erase(denominatorOf(valueIs(d))), cx::insert(word)});
    };
    const cx::Fst unsignedOne =
        cx::concat({cx::optional(cx::remove("+")), cx::compose(valueIs('1'), n.words)});
    // Minus one part is still one part: '-1/2' is minus one half.
    const cx::Fst signedOne =
        cx::compose(cx::concat({cx::optional(cx::charClass("+-")), valueIs('1')}), signedInt);
    const cx::Fst unsignedNotOne = cx::concat({cx::optional(cx::charClass("+")), n.notOne});
    const cx::Fst notOneInput = cx::unite({unsignedNotOne, cx::concat({cx::accept("-"), n.notOne})});
    const cx::Fst notOne = cx::compose(notOneInput, signedInt);
    // After a whole number the fraction carries no sign of its own ('1 -1/2' is no number).
    const cx::Fst mixedNotOne = cx::compose(unsignedNotOne, signedInt);
    const cx::Fst unsignedDigits = cx::concat({cx::optional(cx::charClass("+")), cx::plus(anyDigit())});
    const cx::Fst slash =
        cx::concat({cx::optional(cx::remove(" ")), cx::remove("/"), cx::optional(cx::remove(" "))});
    auto pair = [&](const cx::Fst &numerator, const cx::Fst &denominatorWords) {
        return cx::concat(
            {tagValue("numerator", numerator), slash, tagValue("denominator", denominatorWords)});
    };
    auto simple = [&](bool aHalf) {
        const cx::Fst &others = aHalf ? mixedNotOne : notOne;
        const cx::Fst &one = aHalf ? unsignedOne : signedOne;
        std::vector<cx::Fst> forms{pair(cx::compose(aHalf ? unsignedDigits : signedDigits, signedInt),
                                        fixedDenominator('1', "over one")),
                                   pair(one, fixedDenominator('3', "third")),
                                   pair(one, fixedDenominator('4', "quarter")),
                                   pair(one, otherDenominator),
                                   pair(others, fixedDenominator('2', "halves")),
                                   pair(others, fixedDenominator('3', "thirds")),
                                   pair(others, fixedDenominator('4', "quarters")),
                                   pair(others, cx::concat({otherDenominator, cx::insert("s")}))};
        forms.push_back(
            aHalf ? pair(cx::concat({cx::erase(cx::concat({cx::optional(cx::accept("+")), valueIs('1')})),
                                     cx::insert("a")}),
                         fixedDenominator('2', "half"))
                  : pair(one, fixedDenominator('2', "half")));
        return cx::unite(forms);
    };
    const cx::Fst fields =
        cx::unite({simple(false), cx::concat({tagValue("integer_part", cx::compose(signedDigits, signedInt)),
                                              blanks(), simple(true)})});
    const cx::Fst reader =
        cx::concat({cx::optional(readValue("integer_part", cx::concat({copyValue(), cx::insert(" and")}))),
                    readValue("numerator", copyValue()), readValue("denominator", copyValue())});
    return {cx::optimize(classToken("fraction", fields)), cx::optimize(classReader("fraction", reader))};
}

} // namespace lexaro::fst::grammars::en
