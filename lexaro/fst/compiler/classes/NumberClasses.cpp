#include "lexaro/fst/compiler/classes/NumberClasses.h"

namespace lexaro::fst::compiler::classes {

namespace {

// A reading of a digit run the integer grammar does not cover costs this much more.
constexpr float kSpelledCost = 0.5f;

} // namespace

Fst negativeSign() {
    return concat({remove("-"), fieldOf("negative", insert("true"))});
}

Fst negativeReader(const WordTable &words) {
    return readFieldOf("negative", concat({remove("true"), insert(words.wordOf("minus"))}));
}

Fst fractionalWords(const LanguageDescription &language) {
    if (language.fractionalDigits)
        return *language.fractionalDigits;
    const Fst spelled = spelledDigits(language);
    const Fst zeroWord = compose(accept("0"), spelled);
    const Fst zeros = closure(concat({zeroWord, insert(" ")}));
    const Fst shortRun = unite({nonZeroDigitChar(), concat({nonZeroDigitChar(), digitChar()}),
                                concat({nonZeroDigitChar(), digitChar(), digitChar()})});
    const Fst asNumber = concat({zeros, compose(shortRun, language.cardinal)});
    return optimize(unite({asNumber, weighted(spelled, kSpelledCost)}));
}

ClassGrammar cardinalClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "words.tsv");
    const Fst readable = integerWords(language, language.cardinal);
    const Fst anyRun = plus(digitChar());
    const Fst integer = unite({readable, weighted(compose(anyRun, spelledDigits(language)), kSpelledCost)});
    const Fst fields = concat({optional(negativeSign()), fieldOf("integer", integer)});
    const Fst reader = concat({optional(negativeReader(words)), sayField("integer")});
    return {optimize(classTokenOf("cardinal", fields)), optimize(classTokenReader("cardinal", reader))};
}

ClassGrammar ordinalClass(const LanguageDescription &language) {
    return {optimize(classTokenOf("ordinal", fieldOf("integer", language.ordinal))),
            optimize(classTokenReader("ordinal", sayField("integer")))};
}

ClassGrammar decimalClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "words.tsv");
    const Fst integer = integerWords(language, language.cardinal);
    const Fst fields =
        concat({optional(negativeSign()), fieldOf("integer_part", integer), remove(language.decimalSeparator),
                fieldOf("fractional_part", fractionalWords(language))});
    const Fst reader = concat({optional(negativeReader(words)), sayField("integer_part"),
                               spokenWords(words.wordOf("decimal_point")), sayField("fractional_part")});
    return {optimize(classTokenOf("decimal", fields)), optimize(classTokenReader("decimal", reader))};
}

ClassGrammar fractionClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "words.tsv");
    const Fst small = compose(concat({nonZeroDigitChar(), optional(digitChar()), optional(digitChar())}),
                              language.cardinal);
    const Fst one = compose(accept("1"), language.cardinalMasculine);
    const Fst more = compose(unite({concat({charClass("23456789")}),
                                    concat({nonZeroDigitChar(), digitChar(), optional(digitChar())})}),
                             language.cardinalMasculine);
    std::vector<Fst> singular, plural;
    for (const auto &row : readTableRows(language.tables / "fractions.tsv", 3)) {
        singular.push_back(cross(row[0], row[1]));
        plural.push_back(cross(row[0], row[2]));
    }
    const std::string over = words.wordOf("fraction_over");
    const Fst otherDenominator =
        weighted(concat({insert(over.empty() ? "" : over + " "), small}), kSpelledCost);
    const Fst named = unite({concat({fieldOf("numerator", one), remove("/"),
                                     fieldOf("denominator", unite({unite(singular), otherDenominator}))}),
                             concat({fieldOf("numerator", more), remove("/"),
                                     fieldOf("denominator", unite({unite(plural), otherDenominator}))})});
    const Fst reader = concat({sayField("numerator"), sayField("denominator")});
    return {optimize(classTokenOf("fraction", named)), optimize(classTokenReader("fraction", reader))};
}

} // namespace lexaro::fst::compiler::classes
