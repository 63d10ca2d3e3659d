#include "lexaro/fst/grammars/en/EnglishMoney.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

struct MoneyCurrency {
    std::string sign, majorSingular, majorPlural, minorSingular, minorPlural;
};

cx::Fst moneyScale() {
    std::vector<cx::Fst> words, letters;
    for (const char *word : {"trillion", "billion", "million", "thousand"})
        words.push_back(cx::accept(word));
    for (const auto &[letter, word] :
         {std::pair{'t', "trillion"}, {'b', "billion"}, {'m', "million"}, {'k', "thousand"}}) {
        letters.push_back(cx::cross(std::string(1, letter), word));
        letters.push_back(cx::cross(std::string(1, static_cast<char>(letter - 'a' + 'A')), word));
    }
    return cx::concat(
        {optionalBlanks(), tagValue("quantity", cx::unite({cx::unite(words), cx::unite(letters)}))});
}

// The minor digits that give `cents` (1 to 99) once trailing zeros are dropped.
cx::Fst centsDigits(int cents) {
    std::string written = cents < 10 ? "0" + std::to_string(cents) : std::to_string(cents);
    while (written.back() == '0')
        written.pop_back();
    return cx::concat({cx::accept(written), cx::closure(cx::accept("0"))});
}

} // namespace

ClassGrammar moneyClass(const EnglishNumbers &n, const std::filesystem::path &tables) {
    const cx::Fst digit = anyDigit();
    const cx::Fst zeros = cx::closure(cx::accept("0"));
    const cx::Fst wholeZero = cx::compose(n.commaDigits, cx::plus(cx::accept("0")));
    const cx::Fst wholeOne = cx::compose(n.commaDigits, n.isOne);
    const cx::Fst wholeMany = cx::compose(
        n.commaDigits, cx::compose(cx::unite({cx::concat({zeros, cx::charClass("23456789")}),
                                              cx::concat({zeros, nonZeroDigit(), cx::plus(digit)})}),
                                   n.amountWords));
    // Cents: trailing zeros dropped, one digit left is tens.
    std::vector<cx::Fst> manyCents;
    for (int cents = 2; cents <= 99; ++cents)
        manyCents.push_back(cx::concat({cx::erase(centsDigits(cents)), cx::insert(std::to_string(cents))}));
    const cx::Fst centsWords = cx::compose(cx::unite(manyCents), n.andWords);
    const cx::Fst noCents = cx::plus(cx::accept("0"));
    // More than two significant decimals are read digit by digit after "point".
    const cx::Fst longMinor =
        cx::compose(cx::concat({digit, digit, cx::closure(digit), nonZeroDigit(), zeros}), n.spelled);
    const cx::Fst scale = moneyScale();

    std::vector<cx::Fst> amounts;
    for (const auto &row : cx::classes::readTableRows(tables / "currencies.tsv", 5)) {
        const MoneyCurrency c{row[0], row[1], row[2], row[3], row[4]};
        const cx::Fst sign = cx::concat({cx::remove(c.sign), optionalBlanks()});
        const cx::Fst singular = tagValue("currency_maj", cx::insert(c.majorSingular));
        const cx::Fst plural = tagValue("currency_maj", cx::insert(c.majorPlural));
        const cx::Fst one = tagValue("integer_part", cx::concat({cx::erase(wholeOne), cx::insert("one")}));
        const cx::Fst many = tagValue("integer_part", wholeMany);
        const cx::Fst zero =
            tagValue("integer_part", cx::concat({cx::erase(cx::optional(wholeZero)), cx::insert("zero")}));
        const cx::Fst point = cx::remove(".");
        const cx::Fst minor =
            cx::unite({cx::concat({tagValue("fractional_part",
                                            cx::concat({cx::erase(centsDigits(1)), cx::insert("one")})),
                                   tagValue("currency_min", cx::insert(c.minorSingular))}),
                       cx::concat({tagValue("fractional_part", centsWords),
                                   tagValue("currency_min", cx::insert(c.minorPlural))})});
        const cx::Fst noWhole = cx::erase(cx::optional(wholeZero));
        std::vector<cx::Fst> forms{
            // Scaled: '$5m', '$1.5 million'.
            cx::concat({tagValue("integer_part", cx::compose(n.commaDigits, n.words)), scale, plural}),
            cx::concat({tagValue("integer_part", cx::compose(cx::plus(digit), n.words)), point,
                        tagValue("fractional_part", cx::compose(cx::plus(digit), n.spelled)), scale, plural}),
            // Whole amounts.
            cx::concat({one, singular}),
            cx::concat(
                {tagValue("integer_part", cx::unite({cx::compose(wholeZero, n.amountWords), wholeMany})),
                 plural}),
            // With decimals.
            cx::concat({point, tagValue("fractional_part", longMinor), plural}),
            cx::concat(
                {tagValue("integer_part",
                          cx::unite({cx::compose(wholeZero, n.amountWords),
                                     cx::concat({cx::erase(wholeOne), cx::insert("one")}), wholeMany})),
                 point, tagValue("fractional_part", longMinor), plural}),
            cx::concat({zero, point, cx::erase(noCents), plural}),
            cx::concat({one, point, cx::erase(noCents), singular}),
            cx::concat({many, point, cx::erase(noCents), plural}),
            cx::concat({noWhole, point, minor}),
            cx::concat({one, point, singular, minor}),
            cx::concat({many, point, plural, minor}),
        };
        amounts.push_back(cx::concat({sign, cx::unite(forms)}));
    }
    const cx::Fst perUnit =
        cx::concat({optionalBlanks(), cx::remove("/"), optionalBlanks(),
                    tagValue("units", cx::stringMap(cx::readTsvTable(tables / "money_per_units.tsv")))});
    const cx::Fst fields = cx::concat({cx::unite(amounts), cx::optional(perUnit)});

    const cx::Fst major = cx::concat(
        {cx::optional(readValue("integer_part", copyValue())),
         cx::optional(readValue("fractional_part", cx::concat({cx::insert("point "), copyValue()}))),
         cx::optional(readValue("quantity", copyValue())), readValue("currency_maj", copyValue())});
    const cx::Fst minorReader =
        cx::concat({readValue("fractional_part", copyValue()), readValue("currency_min", copyValue())});
    const cx::Fst reader =
        cx::concat({cx::unite({major, minorReader, cx::concat({major, minorReader})}),
                    cx::optional(readValue("units", cx::concat({cx::insert("per "), copyValue()})))});
    return {cx::optimize(classToken("money", fields)), cx::optimize(classReader("money", reader))};
}

} // namespace lexaro::fst::grammars::en
