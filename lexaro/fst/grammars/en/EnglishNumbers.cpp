#include "lexaro/fst/grammars/en/EnglishNumbers.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

// Every number is laid out as 22 digits: a four-digit quintillion group (0 to 1999) and six groups
// of three. Words are written with a blank before each one; the leading blank goes at the end.
constexpr int kPaddedDigits = 22;
constexpr const char *kInt64Max = "9223372036854775807";

struct NumberPieces {
    cx::Fst ones;         // "1".."9" to " one".." nine"
    cx::Fst teens;        // "10".."19"
    cx::Fst tens;         // "2".."9" to " twenty".." ninety"
    cx::Fst twoNonZero;   // "01".."99"
    cx::Fst two;          // "00".."99", "00" writing nothing
    cx::Fst three;        // one group without "and"
    cx::Fst lastAnd;      // the last group with "and" after "hundred"
    cx::Fst lastAmount;   // the same, and "and" before a group below 100 of a larger amount
    cx::Fst quintillions; // "0000".."1999"
};

NumberPieces numberPieces(const std::filesystem::path &tables) {
    const auto words = cx::readTsvTable(tables / "number_words.tsv");
    const auto tensWords = cx::readTsvTable(tables / "tens_words.tsv");
    cx::StringPairs ones, teens, tens;
    for (const auto &[digitsText, word] : words) {
        const int value = std::stoi(digitsText);
        if (value >= 1 && value <= 9)
            ones.emplace_back(digitsText, " " + word);
        else if (value >= 10)
            teens.emplace_back(digitsText, " " + word);
    }
    for (const auto &[digitText, word] : tensWords)
        tens.emplace_back(digitText, " " + word);
    NumberPieces p;
    p.ones = cx::stringMap(ones);
    p.teens = cx::stringMap(teens);
    p.tens = cx::stringMap(tens);
    p.twoNonZero = cx::unite({cx::concat({cx::remove("0"), p.ones}), p.teens,
                              cx::concat({p.tens, cx::remove("0")}), cx::concat({p.tens, p.ones})});
    p.two = cx::unite({cx::remove("00"), p.twoNonZero});
    const cx::Fst hundred = cx::concat({p.ones, cx::insert(" hundred")});
    p.three = cx::unite({cx::concat({cx::remove("0"), p.two}), cx::concat({hundred, p.two})});
    const cx::Fst hundredAnd = cx::concat({p.ones, cx::insert(" hundred and"), p.twoNonZero});
    const cx::Fst roundHundred = cx::concat({hundred, cx::remove("00")});
    p.lastAnd = cx::unite({cx::concat({cx::remove("0"), p.two}), roundHundred, hundredAnd});
    p.lastAmount =
        cx::unite({cx::remove("000"), cx::concat({cx::remove("0"), cx::insert(" and"), p.twoNonZero}),
                   roundHundred, hundredAnd});
    const cx::Fst hundredsCount = cx::unite({cx::concat({cx::remove("0"), p.ones}), p.teens});
    p.quintillions = cx::unite(
        {cx::concat({cx::remove("00"), p.two}), cx::concat({hundredsCount, cx::insert(" hundred"), p.two})});
    return p;
}

// Acceptor: `length` digits, not all zero.
cx::Fst notAllZero(int length) {
    std::vector<cx::Fst> parts;
    for (int zeros = 0; zeros < length; ++zeros)
        parts.push_back(cx::concat({cx::accept(std::string(static_cast<std::size_t>(zeros), '0')),
                                    nonZeroDigit(), digitRun(length - zeros - 1)}));
    return cx::unite(parts);
}

// A group and its scale word, or nothing for an all-zero group.
cx::Fst scaledGroup(const cx::Fst &chunk, int length, const std::string &scale) {
    return cx::unite({cx::remove(std::string(static_cast<std::size_t>(length), '0')),
                      cx::concat({cx::compose(notAllZero(length), chunk), cx::insert(" " + scale)})});
}

cx::Fst paddedNumber(const NumberPieces &p, const cx::Fst &lastGroup) {
    return cx::concat({scaledGroup(p.quintillions, 4, "quintillion"), scaledGroup(p.three, 3, "quadrillion"),
                       scaledGroup(p.three, 3, "trillion"), scaledGroup(p.three, 3, "billion"),
                       scaledGroup(p.three, 3, "million"), scaledGroup(p.three, 3, "thousand"), lastGroup});
}

// Digit strings without leading zeros, `shortest` to `longest` digits long, padded with zeros.
cx::Fst padding(int shortest, int longest) {
    std::vector<cx::Fst> parts;
    for (int length = shortest; length <= longest; ++length)
        parts.push_back(
            cx::concat({cx::insert(std::string(static_cast<std::size_t>(kPaddedDigits - length), '0')),
                        nonZeroDigit(), digitRun(length - 1)}));
    return cx::unite(parts);
}

cx::Fst withoutLeadingBlank(const cx::Fst &f) {
    return cx::compose(f, cx::concat({cx::remove(" "), cx::closure(cx::sigma())}));
}

// Leading zeros are dropped; zeros alone read "zero".
cx::Fst withZeros(const cx::Fst &nonZeroWords) {
    const cx::Fst zeros = cx::closure(cx::remove("0"));
    return cx::optimize(
        cx::unite({cx::concat({zeros, nonZeroWords}), cx::concat({zeros, cx::cross("0", "zero")})}));
}

} // namespace

cx::Fst digitsUpTo(std::string_view max) {
    std::vector<cx::Fst> parts;
    for (std::size_t length = 1; length < max.size(); ++length)
        parts.push_back(cx::concat({nonZeroDigit(), digitRun(static_cast<int>(length) - 1)}));
    for (std::size_t i = 0; i < max.size(); ++i) {
        const char limit = max[i];
        const char lowest = i == 0 ? '1' : '0';
        if (limit <= lowest)
            continue;
        std::string smaller;
        for (char c = lowest; c < limit; ++c)
            smaller.push_back(c);
        parts.push_back(cx::concat({cx::accept(max.substr(0, i)), cx::charClass(smaller),
                                    digitRun(static_cast<int>(max.size() - i - 1))}));
    }
    parts.push_back(cx::accept(max));
    return cx::optimize(cx::unite(parts));
}

EnglishNumbers::EnglishNumbers(const std::filesystem::path &tables) {
    const NumberPieces p = numberPieces(tables);
    const cx::Fst bound = digitsUpTo(kInt64Max);
    const cx::Fst nonZeroAnd =
        cx::optimize(withoutLeadingBlank(cx::compose(padding(1, kPaddedDigits), paddedNumber(p, p.lastAnd))));
    andWords = withZeros(nonZeroAnd);
    andWords64 = withZeros(cx::compose(bound, nonZeroAnd));
    words = withZeros(cx::optimize(
        withoutLeadingBlank(cx::compose(bound, cx::compose(padding(1, 19), paddedNumber(p, p.three))))));
    const cx::Fst amount = cx::unite({cx::compose(padding(1, 3), paddedNumber(p, p.lastAnd)),
                                      cx::compose(padding(4, 19), paddedNumber(p, p.lastAmount))});
    amountWords = withZeros(cx::optimize(withoutLeadingBlank(cx::compose(bound, amount))));

    cx::StringPairs ordinals = cx::readTsvTable(tables / "ordinal_words.tsv");
    const cx::Fst wordsBefore = cx::closure(cx::concat({cx::plus(cx::sigma(" ")), cx::accept(" ")}));
    ordinalWords = cx::optimize(cx::compose(words, cx::concat({wordsBefore, cx::stringMap(ordinals)})));

    cx::StringPairs digitPairs;
    digitWords.resize(10);
    for (const auto &[digitsText, word] : cx::readTsvTable(tables / "number_words.tsv"))
        if (digitsText.size() == 1) {
            digitPairs.emplace_back(digitsText, word);
            digitWords[static_cast<std::size_t>(digitsText[0] - '0')] = word;
        }
    const cx::Fst oneDigit = cx::stringMap(digitPairs);
    spelled = cx::optimize(cx::concat({oneDigit, cx::closure(cx::concat({cx::insert(" "), oneDigit}))}));

    const cx::Fst zeros = cx::closure(cx::accept("0"));
    int64Digits = cx::optimize(cx::unite({cx::concat({zeros, bound}), cx::plus(cx::accept("0"))}));
    const cx::Fst digit = anyDigit();
    commaDigits = cx::optimize(
        cx::unite({digit, cx::concat({digit, cx::closure(cx::unite({digit, cx::remove(",")})), digit})}));
    isOne = cx::optimize(cx::concat({zeros, cx::accept("1")}));
    notOne = cx::optimize(cx::unite({cx::concat({zeros, cx::charClass("023456789")}),
                                     cx::concat({zeros, nonZeroDigit(), cx::plus(digit)})}));
}

} // namespace lexaro::fst::grammars::en
