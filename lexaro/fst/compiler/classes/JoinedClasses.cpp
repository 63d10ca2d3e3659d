#include "lexaro/fst/compiler/classes/JoinedClasses.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/TextClasses.h"

#include <fst/shortest-path.h>

#include <set>
#include <stdexcept>

namespace lexaro::fst::compiler::classes {

namespace {

constexpr int kLargestKeptNumerator = 99;
constexpr int kFewestPlainTelephoneGroups = 3;

Fst joinedNegativeSign() {
    return concat({remove("-"), fieldOf("negative", insert("true"))});
}

Fst joinedMinusReader(const WordTable &words) {
    return readFieldOf("negative", concat({remove("true"), insert(words.wordOf("minus"))}));
}

// The string field exactly as the driver renders it, read and dropped.
Fst renderedField(const std::string &name, const std::string &value) {
    return remove(name + ": \"" + value + "\" ");
}

Fst fractionalFields(const JoinedLanguage &language) {
    const Fst spelled = joinedSpelled(language.tables / "digits.tsv");
    if (!language.dropTrailingZeros)
        return fieldOf("fractional_part", compose(plus(digitChar()), spelled));
    const Fst significant = compose(concat({closure(digitChar()), nonZeroDigitChar()}), spelled);
    return unite(
        {concat({fieldOf("fractional_part", significant), closure(remove("0"))}), plus(remove("0"))});
}

Fst decimalFields(const JoinedLanguage &language, const Fst &integer) {
    return concat({fieldOf("integer_part", integer), remove("."), fractionalFields(language)});
}

// An integer form changes the end of what is said before the currency word: with a decimal part the
// integer is no longer that end, and keeps its plain form.
Fst amountFields(const JoinedLanguage &language, const Fst &integer) {
    return unite({fieldOf("integer_part", integer), decimalFields(language, language.integer)});
}

Fst decimalReader(const WordTable &words) {
    return concat({sayField("integer_part"),
                   optional(concat({insert(words.wordOf("decimal_point")), sayField("fractional_part")}))});
}

Fst measureNumber(const JoinedLanguage &language, bool negative) {
    const Fst sign = negative ? joinedNegativeSign() : insert("");
    return unite({nestedOf("cardinal", concat({sign, fieldOf("integer", language.integer)})),
                  nestedOf("decimal", concat({sign, decimalFields(language, language.integer)}))});
}

void checkPlace(const std::string &place, const std::filesystem::path &table) {
    if (place != "before" && place != "after")
        throw std::runtime_error(table.string() + ": place \"" + place + "\" is neither before nor after");
}

} // namespace

Fst joinedNumbersBetween(int from, int to, bool leadingZero) {
    std::vector<Fst> parts;
    for (int n = from; n <= to; ++n) {
        parts.push_back(accept(std::to_string(n)));
        if (leadingZero && n < 10)
            parts.push_back(accept("0" + std::to_string(n)));
    }
    return optimize(unite(parts));
}

std::string spokenBy(const Fst &grammar, const std::string &written) {
    Fst best;
    ::fst::ShortestPath(compose(accept(written), grammar), &best);
    if (best.Start() == ::fst::kNoStateId)
        throw std::runtime_error("the grammar does not read \"" + written + "\"");
    std::string spoken;
    for (auto state = best.Start(); best.Final(state) == ::fst::TropicalWeight::Zero();) {
        ::fst::ArcIterator<Fst> arc(best, state);
        if (arc.Done())
            break;
        if (arc.Value().olabel != 0)
            spoken.push_back(static_cast<char>(arc.Value().olabel));
        state = arc.Value().nextstate;
    }
    return spoken;
}

Fst joinedSpelled(const std::filesystem::path &digitTable) {
    return optimize(plus(stringMap(readTsvTable(digitTable))));
}

Fst joinedGroupedDigits() {
    const Fst lead = concat({nonZeroDigitChar(), optional(digitChar()), optional(digitChar())});
    return optimize(concat({lead, plus(concat({remove(","), digitsOf(3)}))}));
}

Fst joinedPlainInteger(const JoinedLanguage &language) {
    const Fst plain = unite({accept("0"), concat({nonZeroDigitChar(), closure(digitChar())})});
    return optimize(compose(unite({plain, joinedGroupedDigits()}), language.integer));
}

namespace {

// The sides of fractions and ranges: written integers above zero.
Fst positiveInteger(const JoinedLanguage &language) {
    return optimize(compose(difference(projectInput(joinedPlainInteger(language)), accept("0")),
                            joinedPlainInteger(language)));
}

} // namespace

JoinedClass joinedCardinal(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    const Fst integer = fieldOf("integer", language.integer);
    const Fst reader = concat({optional(joinedMinusReader(words)), sayField("integer")});
    return {{optimize(classTokenOf("cardinal", integer)), optimize(classTokenReader("cardinal", reader))},
            optimize(classTokenOf("cardinal", concat({joinedNegativeSign(), integer}))),
            std::nullopt,
            std::nullopt};
}

JoinedClass joinedDecimal(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    const Fst fields = decimalFields(language, language.integer);
    const Fst reader = concat({optional(joinedMinusReader(words)), decimalReader(words)});
    return {{optimize(classTokenOf("decimal", fields)), optimize(classTokenReader("decimal", reader))},
            optimize(classTokenOf("decimal", concat({joinedNegativeSign(), fields}))),
            std::nullopt,
            std::nullopt};
}

JoinedClass joinedMeasure(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    const auto table = language.tables / "units.tsv";
    const Fst number =
        unite({nestedReader("cardinal", concat({optional(joinedMinusReader(words)), sayField("integer")})),
               nestedReader("decimal", concat({optional(joinedMinusReader(words)), decimalReader(words)}))});
    std::vector<Fst> units, letterUnits, wordsAfter, readers;
    for (const auto &row : readTableRows(table, 3)) {
        const std::string &symbol = row[0], &word = row[1], &place = row[2];
        checkPlace(place, table);
        const char last = symbol.empty() ? '\0' : symbol.back();
        const bool letterEnding = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
        (letterEnding ? letterUnits : units)
            .push_back(concat({remove(symbol), fieldOf("units", insert(word))}));
        // A unit said before the number is written after it: its word is put first and checked last.
        if (place == "before")
            readers.push_back(concat({insert(word), number, renderedField("units", word)}));
        else
            wordsAfter.push_back(accept(word));
    }
    if (!wordsAfter.empty())
        readers.push_back(concat({number, readFieldOf("units", unite(wordsAfter))}));
    const Fst unit = concat({optionalGapBlanks(), unite(units)});
    JoinedClass measure{{optimize(classTokenOf("measure", concat({measureNumber(language, false), unit}))),
                         optimize(classTokenReader("measure", unite(readers)))},
                        optimize(classTokenOf("measure", concat({measureNumber(language, true), unit}))),
                        std::nullopt,
                        std::nullopt};
    if (!letterUnits.empty()) {
        const Fst letterUnit = concat({optionalGapBlanks(), unite(letterUnits)});
        measure.letterUnit =
            optimize(classTokenOf("measure", concat({measureNumber(language, false), letterUnit})));
        measure.negativeLetterUnit =
            optimize(classTokenOf("measure", concat({measureNumber(language, true), letterUnit})));
    }
    return measure;
}

ClassGrammar joinedOrdinal(const JoinedLanguage &language) {
    const auto table = language.tables / "ordinals.tsv";
    const Fst number = joinedPlainInteger(language);
    std::vector<Fst> before, after;
    for (const auto &row : readTableRows(table, 3)) {
        checkPlace(row[2], table);
        (row[2] == "before" ? before : after).push_back(cross(row[0], row[1]));
    }
    std::vector<Fst> forms;
    if (!before.empty())
        forms.push_back(concat({unite(before), number}));
    if (!after.empty())
        forms.push_back(concat({number, unite(after)}));
    return {optimize(classTokenOf("ordinal", fieldOf("integer", unite(forms)))),
            optimize(classTokenReader("ordinal", sayField("integer")))};
}

ClassGrammar joinedFraction(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    const std::string over = words.wordOf("fraction_over");
    // The denominator is said first. The words of a small numerator are kept in mind until the
    // denominator has been read, so the order classify writes is accepted; a larger one is spoken from
    // the driver's next rendering, the denominator first.
    std::vector<Fst> readers{concat({sayField("denominator"), insert(over), sayField("numerator")})};
    for (int n = 1; n <= kLargestKeptNumerator; ++n) {
        const std::string spoken = spokenBy(language.integer, std::to_string(n));
        readers.push_back(
            concat({renderedField("numerator", spoken), sayField("denominator"), insert(over + spoken)}));
    }
    const Fst side = positiveInteger(language);
    const Fst fields = concat({fieldOf("numerator", side), remove("/"), fieldOf("denominator", side)});
    return {optimize(classTokenOf("fraction", fields)),
            optimize(classTokenReader("fraction", unite(readers)))};
}

ClassGrammar joinedMoney(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    // Signs grouped by where they stand and the integer form they need, so each amount is built once.
    std::map<std::pair<std::string, std::string>, std::vector<Fst>> signs;
    std::set<std::string> currencyWords;
    const auto table = language.tables / "currencies.tsv";
    for (const auto &row : readTableRows(table, 4)) {
        const std::string &sign = row[0], &word = row[1], &place = row[2], &form = row[3];
        checkPlace(place, table);
        if (!form.empty() && language.amountForms.count(form) == 0)
            throw std::runtime_error(table.string() + ": no amount form \"" + form + "\"");
        signs[{place, form}].push_back(concat({remove(sign), fieldOf("currency_maj", insert(word))}));
        currencyWords.insert(word);
    }
    std::vector<Fst> amounts;
    for (const auto &[key, written] : signs) {
        const auto &[place, form] = key;
        const Fst amount =
            amountFields(language, form.empty() ? language.integer : language.amountForms.at(form));
        amounts.push_back(place == "before" ? concat({unite(written), optionalGapBlanks(), amount})
                                            : concat({amount, optionalGapBlanks(), unite(written)}));
    }
    const Fst amountReader = decimalReader(words);
    std::vector<Fst> readers{concat({amountReader, sayField("currency_maj")})};
    // A currency written before the amount is said after it.
    for (const auto &word : currencyWords)
        readers.push_back(concat({renderedField("currency_maj", word), amountReader, insert(word)}));
    return {optimize(classTokenOf("money", unite(amounts))),
            optimize(classTokenReader("money", unite(readers)))};
}

ClassGrammar joinedTelephone(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    const std::string joiner = words.wordOf("telephone_joiner");
    const Fst digits = joinedSpelled(language.tables / "telephone_digits.tsv");
    const Fst group = compose(concat({digitChar(), plus(digitChar())}), digits);
    const Fst next = concat({unite({remove("-"), remove(" ")}), insert(joiner), group});
    std::vector<Fst> plain{group};
    for (int i = 1; i < kFewestPlainTelephoneGroups; ++i)
        plain.push_back(next);
    plain.push_back(closure(next));
    // An area code starting with zero marks a number of two groups ('010-12345678').
    const Fst withAreaCode = concat({compose(concat({accept("0"), plus(digitChar())}), digits), plus(next)});
    const Fst country =
        fieldOf("country_code",
                concat({cross("+", words.wordOf("plus")),
                        compose(concat({nonZeroDigitChar(), optional(digitChar()), optional(digitChar())}),
                                joinedSpelled(language.tables / "digits.tsv"))}));
    // After a country code the area code may be one digit ('+81 3-1234-5678').
    const Fst afterCountry = concat({compose(plus(digitChar()), digits), closure(next)});
    const Fst fields =
        unite({fieldOf("number_part", unite({concat(plain), withAreaCode})),
               concat({country, unite({gapBlanks(), remove("-")}), fieldOf("number_part", afterCountry)})});
    const Fst reader =
        concat({optional(concat({sayField("country_code"), insert(joiner)})), sayField("number_part")});
    return {optimize(classTokenOf("telephone", fields)), optimize(classTokenReader("telephone", reader))};
}

ClassGrammar joinedRange(const JoinedLanguage &language) {
    const WordTable words(language.tables / "words.tsv");
    const Fst side = positiveInteger(language);
    const Fst separator = concat({unite({remove("-"), remove("~"), remove("〜"), remove("～")}),
                                  insert(words.wordOf("range_connector"))});
    const Fst value = concat({side, separator, side});
    return {optimize(concat({insert("tokens { "), fieldOf("range", value), insert("} ")})),
            optimize(concat({remove(" tokens { "), sayField("range"), remove(" } ")}))};
}

ClassGrammar joinedElectronic(const JoinedLanguage &language) {
    LanguageDescription description;
    description.tables = language.tables;
    return electronicClass(description);
}

} // namespace lexaro::fst::compiler::classes
