#include "lexaro/fst/compiler/classes/AmountClasses.h"

#include "lexaro/fst/compiler/classes/NumberClasses.h"

#include <map>

namespace lexaro::fst::compiler::classes {

namespace {

const Fst &formFor(const LanguageDescription &language, const std::string &gender) {
    return gender == "f" ? language.cardinalFeminine : language.cardinalMasculine;
}

Fst featuresOf(const std::string &gender, bool plural) {
    return fieldOf("morphosyntactic_features", insert(std::string(gender == "f" ? "feminine" : "masculine") +
                                                      (plural ? " plural" : " singular")));
}

// A written integer that is exactly one, and any other.
Fst exactlyOne(const LanguageDescription &language) {
    return compose(writtenInteger(language), accept("1"));
}

Fst notOne(const LanguageDescription &language) {
    return difference(projectInput(writtenInteger(language)), accept("1"));
}

struct AmountWords {
    Fst one;   // written one, to its words
    Fst other; // any other written integer, to its words
};

// Built once per gender: the integer grammar is the costly part of every amount.
class AmountWordsByGender {
public:
    explicit AmountWordsByGender(const LanguageDescription &language) : language_(language) {}
    const AmountWords &of(const std::string &gender) {
        const std::string key = gender == "f" ? "f" : "m";
        auto found = built_.find(key);
        if (found == built_.end()) {
            const Fst &form = formFor(language_, key);
            found =
                built_
                    .emplace(key, AmountWords{optimize(compose(exactlyOne(language_), form)),
                                              optimize(compose(notOne(language_),
                                                               compose(writtenInteger(language_), form)))})
                    .first;
        }
        return found->second;
    }

private:
    const LanguageDescription &language_;
    std::map<std::string, AmountWords> built_;
};

} // namespace

ClassGrammar moneyClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "words.tsv");
    const bool minorAfterMajor = words.wordOf("minor_after_major") == "yes";
    const Fst blank = optionalGapBlanks();
    AmountWordsByGender amountWords(language);
    std::vector<Fst> amounts;
    for (const auto &row : readTableRows(language.tables / "currencies.tsv", 8)) {
        const std::string &sign = row[0], &code = row[1], &singular = row[2], &plural = row[3];
        const std::string &gender = row[4], &minorSingular = row[5], &minorPlural = row[6];
        const std::string &minorGender = row[7];
        const AmountWords &major = amountWords.of(gender);
        const Fst cents =
            unite({concat({accept("0"), nonZeroDigitChar()}), concat({nonZeroDigitChar(), digitChar()})});
        // Cents said without their unit stand alone ('1,01 €' ein Euro eins), so they take that form.
        auto minorPart = [&](bool named) {
            const Fst &minorForm = named ? formFor(language, minorGender) : language.cardinal;
            const Fst oneCent = compose(cross("01", "1"), minorForm);
            const Fst otherCents =
                compose(difference(cents, accept("01")), concat({optional(remove("0")), minorForm}));
            return unite({concat({fieldOf("fractional_part", oneCent),
                                  named ? fieldOf("currency_min", insert(minorSingular)) : insert("")}),
                          concat({fieldOf("fractional_part", otherCents),
                                  named ? fieldOf("currency_min", insert(minorPlural)) : insert("")})});
        };
        const Fst majorPart =
            unite({concat({fieldOf("integer_part", major.one), fieldOf("currency_maj", insert(singular))}),
                   concat({fieldOf("integer_part", major.other), fieldOf("currency_maj", insert(plural))})});
        const Fst withMinor =
            concat({majorPart, remove(language.decimalSeparator), minorPart(minorAfterMajor)});
        // '0,50 €' names the cents alone.
        const Fst minorOnly = weighted(
            concat({remove("0"), remove(language.decimalSeparator), minorPart(true)}), kPreferStrongly);
        const Fst roundCents =
            concat({majorPart, optional(concat({remove(language.decimalSeparator), remove("00")}))});
        const Fst amount = unite({roundCents, withMinor, minorOnly});
        const Fst tail = featuresOf(gender, true);
        std::vector<Fst> writings{concat({amount, blank, remove(sign), tail}),
                                  concat({remove(sign), blank, amount, tail})};
        if (!code.empty())
            writings.push_back(concat({amount, gapBlanks(), remove(code), tail}));
        amounts.push_back(unite(writings));
    }
    const Fst minorPart = concat({sayField("fractional_part"), optional(sayField("currency_min"))});
    const Fst reader =
        concat({unite({concat({sayField("integer_part"), sayField("currency_maj"),
                               optional(concat({spokenWords(words.wordOf("money_connector")), minorPart}))}),
                       minorPart}),
                silentField("morphosyntactic_features")});
    return {optimize(classTokenOf("money", unite(amounts))), optimize(classTokenReader("money", reader))};
}

ClassGrammar measureClass(const LanguageDescription &language) {
    // A measure may be below zero ('-5 °C').
    const Fst sign = optional(negativeSign());
    const Fst decimalWords =
        concat({sign, fieldOf("integer_part", integerWords(language, language.cardinal)),
                remove(language.decimalSeparator), fieldOf("fractional_part", fractionalWords(language))});
    AmountWordsByGender amountWords(language);
    std::vector<Fst> measures;
    for (const auto &row : readTableRows(language.tables / "units.tsv", 4)) {
        const std::string &symbol = row[0], &singular = row[1], &plural = row[2], &gender = row[3];
        const AmountWords &amount = amountWords.of(gender);
        const Fst unitGap = optionalGapBlanks();
        measures.push_back(
            unite({concat({nestedOf("cardinal", concat({sign, fieldOf("integer", amount.one)})), unitGap,
                           remove(symbol), fieldOf("units", insert(singular)), featuresOf(gender, false)}),
                   concat({nestedOf("cardinal", concat({sign, fieldOf("integer", amount.other)})), unitGap,
                           remove(symbol), fieldOf("units", insert(plural)), featuresOf(gender, true)}),
                   concat({nestedOf("decimal", decimalWords), unitGap, remove(symbol),
                           fieldOf("units", insert(plural)), featuresOf(gender, true)})}));
    }
    const WordTable words(language.tables / "words.tsv");
    const Fst signReader = optional(negativeReader(words));
    const Fst number = unite({nestedReader("cardinal", concat({signReader, sayField("integer")})),
                              nestedReader("decimal", concat({signReader, sayField("integer_part"),
                                                              spokenWords(words.wordOf("decimal_point")),
                                                              sayField("fractional_part")}))});
    const Fst reader = concat({number, sayField("units"), silentField("morphosyntactic_features")});
    return {optimize(classTokenOf("measure", unite(measures))),
            optimize(classTokenReader("measure", reader))};
}

} // namespace lexaro::fst::compiler::classes
