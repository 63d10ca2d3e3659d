#include "lexaro/fst/compiler/classes/TextClasses.h"

#include "lexaro/fst/compiler/StringMap.h"

#include <stdexcept>

namespace lexaro::fst::compiler::classes {

namespace {

constexpr int kFewestTelephoneGroups = 3;

Fst repeatedAtLeast(const Fst &first, const Fst &next, int count) {
    std::vector<Fst> parts{first};
    for (int i = 1; i < count; ++i)
        parts.push_back(next);
    parts.push_back(closure(next));
    return concat(parts);
}

} // namespace

ClassGrammar telephoneClass(const LanguageDescription &language) {
    const WordTable words(language.tables / "telephone.tsv");
    const std::string grouping = words.wordOf("grouping");
    const Fst spelled = spelledDigits(language);
    Fst group;
    if (grouping == "as_written") {
        group = compose(concat({digitChar(), plus(digitChar())}), spelled);
    } else if (grouping == "pairs") {
        // A pair that starts with a zero is read digit by digit, any other as a number.
        group = unite({compose(concat({accept("0"), digitChar()}), spelled),
                       compose(concat({nonZeroDigitChar(), digitChar()}), language.cardinal)});
    } else {
        throw std::runtime_error("telephone grouping \"" + grouping + "\" is neither as_written nor pairs");
    }
    const Fst separator = concat({unite({remove(" "), remove("-")}), insert(", ")});
    const Fst groups = repeatedAtLeast(group, concat({separator, group}), kFewestTelephoneGroups);
    const Fst country =
        fieldOf("country_code",
                concat({cross("+", words.wordOf("plus") + " "),
                        compose(concat({nonZeroDigitChar(), optional(digitChar()), optional(digitChar())}),
                                spelled)}));
    const Fst fields = concat({optional(concat({country, gapBlanks()})), fieldOf("number_part", groups)});
    const Fst reader = concat({optional(sayField("country_code")), sayField("number_part")});
    return {optimize(classTokenOf("telephone", fields)), optimize(classTokenReader("telephone", reader))};
}

ClassGrammar electronicClass(const LanguageDescription &language) {
    std::string atWord;
    std::vector<Fst> symbols;
    for (const auto &[symbol, word] : readTsvTable(language.tables / "symbols.tsv")) {
        if (symbol == "@")
            atWord = word;
        else
            symbols.push_back(cross(symbol, " " + word + " "));
    }
    if (atWord.empty())
        throw std::runtime_error("symbols.tsv has no word for \"@\"");
    const Fst letter = charClass("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const Fst oneDigit = compose(digitChar(), concat({insert(" "), spelledDigits(language), insert(" ")}));
    const Fst edge = unite({letter, oneDigit});
    // Letters stay joined, every digit and symbol becomes a word.
    const Fst text =
        optimize(unite({edge, concat({edge, closure(unite({letter, oneDigit, unite(symbols)})), edge})}));
    const Fst spoken = optimize(compose(text, squeezedBlanks()));
    const Fst domainInput = concat({plus(projectInput(text)), accept("."), plus(letter)});
    const Fst email =
        concat({fieldOf("username", spoken), remove("@"), fieldOf("domain", compose(domainInput, spoken))});
    const Fst scheme = unite({accept("http://"), accept("https://"), accept("www.")});
    const Fst url = fieldOf("domain", compose(concat({scheme, closure(sigma(" \t\n\""))}), spoken));
    const Fst reader =
        unite({concat({sayField("username"), spokenWords(atWord), sayField("domain")}), sayField("domain")});
    return {optimize(classTokenOf("electronic", unite({email, url}))),
            optimize(classTokenReader("electronic", reader))};
}

ClassGrammar rangeClass(const LanguageDescription &language, const Fst &sides) {
    const WordTable words(language.tables / "words.tsv");
    const Fst value =
        concat({sides, remove("-"), insert(" " + words.wordOf("range_connector") + " "), sides});
    return {optimize(concat({insert("tokens { "), fieldOf("range", value), insert("} ")})),
            optimize(concat({remove(" tokens { "), sayField("range"), remove(" } ")}))};
}

} // namespace lexaro::fst::compiler::classes
