#include "lexaro/fst/grammars/fr/FrenchGrammars.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace lexaro::fst::grammars::fr {

namespace cx = compiler;

namespace {

class FrenchWords {
public:
    explicit FrenchWords(const std::filesystem::path &tables) {
        for (const auto &[number, word] : cx::readTsvTable(tables / "number_words.tsv"))
            words_[std::stoi(number)] = word;
    }
    const std::string &of(int n) const {
        const auto found = words_.find(n);
        if (found == words_.end())
            throw std::runtime_error("French number_words.tsv has no " + std::to_string(n));
        return found->second;
    }

    // `plural` gives "deux cents" and "quatre vingts" their s (not before "mille").
    std::string hundreds(int h, bool restIsZero, bool plural) const {
        if (h == 0)
            return {};
        if (h == 1)
            return of(100);
        return of(h) + " " + of(100) + (restIsZero && plural ? "s" : "");
    }
    // `feminine` ends a final "un" as "une".
    std::string belowHundred(int n, bool plural, bool feminine) const {
        std::string below = belowHundred(n, plural);
        if (feminine && (below == of(1) || endsWith(below, " " + of(1))))
            below += "e";
        return below;
    }
    // The whole group, for ordinals.
    std::string group(int n) const {
        const std::string h = hundreds(n / 100, n % 100 == 0, true);
        if (n % 100 == 0)
            return h;
        const std::string rest = belowHundred(n % 100, true, false);
        return h.empty() ? rest : h + " " + rest;
    }

private:
    static bool endsWith(const std::string &text, const std::string &end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    std::string belowHundred(int n, bool plural) const {
        if (n <= 16)
            return of(n);
        if (n < 20)
            return of(10) + " " + of(n - 10);
        if (n < 70) {
            const std::string tens = of(n / 10 * 10);
            const int unit = n % 10;
            return unit == 0 ? tens : unit == 1 ? tens + " et " + of(1) : tens + " " + of(unit);
        }
        if (n < 80)
            return n == 71 ? of(60) + " et " + of(11) : of(60) + " " + belowHundred(n - 60, plural);
        const std::string eighty = of(4) + " " + of(20);
        if (n == 80)
            return plural ? eighty + "s" : eighty;
        return eighty + " " + belowHundred(n - 80, plural);
    }
    std::map<int, std::string> words_;
};

constexpr int kFrenchDigits = 15; // below 10^15

cx::Fst frenchGroup(const FrenchWords &w, bool plural, bool feminine) {
    return cx::classes::threeDigitGroup(
        [&w, plural](int h, bool restIsZero) { return w.hundreds(h, restIsZero, plural); },
        [&w, plural, feminine](int r) { return w.belowHundred(r, plural, feminine); });
}

cx::Fst frenchCardinal(const FrenchWords &w, bool feminine) {
    using cx::classes::scaledGroup;
    const cx::Fst plural = frenchGroup(w, true, false);
    return cx::classes::numberFromGroups(
        {scaledGroup(plural, "", "un billion", "billions"),
         scaledGroup(plural, "", "un milliard", "milliards"),
         scaledGroup(plural, "", "un million", "millions"),
         scaledGroup(frenchGroup(w, false, false), "", w.of(1000), w.of(1000)),
         frenchGroup(w, true, feminine)},
        kFrenchDigits, w.of(0));
}

// The ordinal of a cardinal: its last word takes "ième" ("vingt et unième", "quatre vingtième").
std::string frenchOrdinalWords(std::string words) {
    const std::size_t last = words.rfind(' ');
    std::string tail = words.substr(last == std::string::npos ? 0 : last + 1);
    words.erase(last == std::string::npos ? 0 : last + 1);
    if (tail == "cinq")
        tail = "cinquième";
    else if (tail == "neuf")
        tail = "neuvième";
    else if (tail == "cents" || tail == "vingts")
        tail = tail.substr(0, tail.size() - 1) + "ième";
    else if (!tail.empty() && tail.back() == 'e')
        tail = tail.substr(0, tail.size() - 1) + "ième";
    else
        tail += "ième";
    return words + tail;
}

// '1er' premier, '1re' and '1ère' première, '2e' and '2ème' deuxième, 1 to 1000.
cx::Fst frenchOrdinal(const FrenchWords &w) {
    cx::StringPairs pairs{{"1er", "premier"}, {"1re", "première"}, {"1ère", "première"}};
    for (int n = 2; n <= 1000; ++n) {
        const std::string words = n == 1000 ? w.of(1000) : w.group(n);
        for (const char *mark : {"e", "ème"})
            pairs.emplace_back(std::to_string(n) + mark, frenchOrdinalWords(words));
    }
    return cx::stringMap(pairs);
}

} // namespace

cx::classes::LanguageDescription frenchDescription(const std::filesystem::path &tables) {
    const FrenchWords words(tables);
    cx::classes::LanguageDescription language;
    language.cardinal = frenchCardinal(words, false);
    language.cardinalMasculine = language.cardinal;
    language.cardinalFeminine = frenchCardinal(words, true);
    language.ordinal = frenchOrdinal(words);
    language.dayOrdinal = cx::cross("1er", "premier");
    // A blank, a no-break space or a narrow no-break space.
    language.groupSeparators = {" ", "\u00A0", "\u202F"};
    language.decimalSeparator = ",";
    language.tables = tables;
    return language;
}

LanguageGrammars buildFrench(const std::filesystem::path &tables) {
    const auto grammar = cx::classes::languageGrammar(frenchDescription(tables));
    return LanguageGrammars{"fr", grammar.classify, grammar.verbalize, std::nullopt};
}

} // namespace lexaro::fst::grammars::fr
