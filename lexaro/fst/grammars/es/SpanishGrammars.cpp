#include "lexaro/fst/grammars/es/SpanishGrammars.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace lexaro::fst::grammars::es {

namespace cx = compiler;

namespace {

// How "uno" and the hundreds agree: alone ("uno"), before a masculine noun or a scale word ("un"),
// before a feminine noun ("una", "doscientas"), and feminine hundreds with "un" before "mil".
enum class SpanishForm { alone, masculine, feminine, feminineHundreds };

class SpanishWords {
public:
    explicit SpanishWords(const std::filesystem::path &tables) {
        for (const auto &[number, word] : cx::readTsvTable(tables / "number_words.tsv"))
            words_[std::stoi(number)] = word;
    }
    const std::string &of(int n) const {
        const auto found = words_.find(n);
        if (found == words_.end())
            throw std::runtime_error("Spanish number_words.tsv has no " + std::to_string(n));
        return found->second;
    }

    std::string hundreds(int h, bool restIsZero, SpanishForm form) const {
        if (h == 0)
            return {};
        if (h == 1)
            return restIsZero ? of(100) : of(100) + "to";
        std::string out = of(h * 100);
        if (form == SpanishForm::feminine || form == SpanishForm::feminineHundreds)
            out.replace(out.size() - 2, 2, "as");
        return out;
    }
    std::string belowHundred(int n, SpanishForm form) const {
        if (n < 30)
            return unit(n, form);
        const std::string tens = of(n / 10 * 10);
        return n % 10 == 0 ? tens : tens + " y " + unit(n % 10, form);
    }

private:
    std::string unit(int n, SpanishForm form) const {
        if (n == 1)
            return form == SpanishForm::alone ? of(1) : form == SpanishForm::feminine ? "una" : "un";
        if (n == 21)
            return form == SpanishForm::alone      ? of(21)
                   : form == SpanishForm::feminine ? "veintiuna"
                                                   : "veintiún";
        return of(n);
    }
    std::map<int, std::string> words_;
};

constexpr int kSpanishDigits = 15; // below 10^15

cx::Fst spanishGroup(const SpanishWords &w, SpanishForm form) {
    return cx::classes::threeDigitGroup(
        [&w, form](int h, bool restIsZero) { return w.hundreds(h, restIsZero, form); },
        [&w, form](int r) { return w.belowHundred(r, form); });
}

cx::Fst spanishCardinal(const SpanishWords &w, SpanishForm form) {
    using cx::classes::scaledGroup;
    const cx::Fst masculine = spanishGroup(w, SpanishForm::masculine);
    // Thousands of millions and millions share one "millones" ('1.001.000.000' mil un millones).
    const cx::Fst millionGroups =
        cx::unite({cx::concat({cx::remove("000"), scaledGroup(masculine, "", "un millón", "millones")}),
                   cx::concat({cx::compose(cx::difference(cx::classes::digitsOf(3), cx::accept("000")),
                                           scaledGroup(masculine, "", "mil", "mil")),
                               scaledGroup(masculine, "millones", "un millones", "millones")})});
    const SpanishForm thousandForm =
        form == SpanishForm::feminine ? SpanishForm::feminineHundreds : SpanishForm::masculine;
    return cx::classes::numberFromGroups({scaledGroup(masculine, "", "un billón", "billones"), millionGroups,
                                          scaledGroup(spanishGroup(w, thousandForm), "", "mil", "mil"),
                                          spanishGroup(w, form)},
                                         kSpanishDigits, w.of(0));
}

// '1.º' primero, '1.ª' primera, '1.er' primer, 1 to 100.
cx::Fst spanishOrdinal(const std::filesystem::path &tables) {
    std::map<int, std::string> ordinals;
    for (const auto &[number, word] : cx::readTsvTable(tables / "ordinal_words.tsv"))
        ordinals[std::stoi(number)] = word;
    const auto masculine = [&ordinals](int n) {
        if (ordinals.count(n))
            return ordinals.at(n);
        return ordinals.at(n / 10 * 10) + " " + ordinals.at(n % 10);
    };
    const auto feminine = [](std::string words) {
        for (std::size_t at = words.find("o "); at != std::string::npos; at = words.find("o ", at + 1))
            words[at] = 'a';
        words.back() = 'a';
        return words;
    };
    cx::StringPairs pairs;
    for (int n = 1; n <= 100; ++n) {
        const std::string number = std::to_string(n), words = masculine(n);
        for (const char *mark : {".º", "º", ".o"})
            pairs.emplace_back(number + mark, words);
        for (const char *mark : {".ª", "ª", ".a"})
            pairs.emplace_back(number + mark, feminine(words));
        if (words.size() >= 7 && (words.compare(words.size() - 7, 7, "primero") == 0 ||
                                  words.compare(words.size() - 7, 7, "tercero") == 0))
            for (const char *mark : {".er", "er"})
                pairs.emplace_back(number + mark, words.substr(0, words.size() - 1));
    }
    return cx::stringMap(pairs);
}

} // namespace

cx::classes::LanguageDescription spanishDescription(const std::filesystem::path &tables) {
    const SpanishWords words(tables);
    cx::classes::LanguageDescription language;
    language.cardinal = spanishCardinal(words, SpanishForm::alone);
    language.cardinalMasculine = spanishCardinal(words, SpanishForm::masculine);
    language.cardinalFeminine = spanishCardinal(words, SpanishForm::feminine);
    language.ordinal = spanishOrdinal(tables);
    language.groupSeparators = {"."};
    language.decimalSeparator = ",";
    language.tables = tables;
    return language;
}

LanguageGrammars buildSpanish(const std::filesystem::path &tables) {
    const auto grammar = cx::classes::languageGrammar(spanishDescription(tables));
    return LanguageGrammars{"es", grammar.classify, grammar.verbalize, std::nullopt};
}

} // namespace lexaro::fst::grammars::es
