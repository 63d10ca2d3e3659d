#include "lexaro/fst/grammars/en/EnglishTags.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

cx::Fst tagOpen(std::string_view name) {
    return cx::insert(std::string(name) + " { ");
}

cx::Fst tagClose() {
    return cx::insert("} ");
}

cx::Fst tagValue(std::string_view name, const cx::Fst &value) {
    return cx::concat({cx::insert(std::string(name) + ": \""), value, cx::insert("\" ")});
}

cx::Fst readOpen(std::string_view name) {
    return cx::remove(" " + std::string(name) + " { ");
}

cx::Fst readClose() {
    return cx::remove(" } ");
}

cx::Fst readValue(std::string_view name, const cx::Fst &speech) {
    return cx::concat({cx::remove(std::string(name) + ": \""), speech, cx::remove("\" "), cx::insert(" ")});
}

cx::Fst copyValue() {
    return cx::closure(cx::sigma("\""));
}

cx::Fst classToken(std::string_view name, const cx::Fst &fields) {
    return cx::concat({tagOpen("tokens"), tagOpen(name), fields, tagClose(), tagClose()});
}

cx::Fst classReader(std::string_view name, const cx::Fst &fields) {
    return cx::concat({readOpen("tokens"), readOpen(name), fields, readClose(), readClose()});
}

cx::Fst anyDigit() {
    return cx::charClass("0123456789");
}

cx::Fst nonZeroDigit() {
    return cx::charClass("123456789");
}

cx::Fst digitRun(int count) {
    std::vector<cx::Fst> parts(static_cast<std::size_t>(count), anyDigit());
    return cx::concat(parts);
}

cx::Fst blanks() {
    return cx::plus(cx::remove(" "));
}

cx::Fst optionalBlanks() {
    return cx::closure(cx::remove(" "));
}

cx::Fst anyCaseWord(std::string_view word) {
    std::vector<cx::Fst> letters;
    for (char c : word) {
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        letters.push_back(
            cx::unite({cx::accept(std::string(1, c)), cx::cross(std::string(1, upper), std::string(1, c))}));
    }
    return cx::concat(letters);
}

cx::Fst squeezeBlanks() {
    const cx::Fst word = cx::plus(cx::sigma(" "));
    const cx::Fst gap = cx::concat({cx::accept(" "), cx::closure(cx::remove(" "))});
    return cx::concat({cx::closure(cx::remove(" ")),
                       cx::optional(cx::concat({word, cx::closure(cx::concat({gap, word}))})),
                       cx::closure(cx::remove(" "))});
}

cx::Fst spokenForm(const ClassGrammar &grammar) {
    const cx::Fst name = cx::plus(cx::charClass("abcdefghijklmnopqrstuvwxyz_"));
    // The driver puts a blank before each nested field and before each closing brace.
    const cx::Fst render =
        cx::closure(cx::unite({cx::concat({cx::insert(" "), name, cx::accept(" { ")}), cx::cross("} ", " } "),
                               cx::concat({name, cx::accept(": \""), copyValue(), cx::accept("\" ")})}));
    const cx::Fst rendered = cx::optimize(cx::compose(grammar.classify, render));
    return cx::optimize(cx::compose(cx::compose(rendered, grammar.verbalize), squeezeBlanks()));
}

cx::Fst lowerLetter() {
    std::vector<cx::Fst> letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        letters.push_back(cx::accept(std::string(1, c)));
        letters.push_back(cx::cross(std::string(1, static_cast<char>(c - 'a' + 'A')), std::string(1, c)));
    }
    return cx::optimize(cx::unite(letters));
}

cx::Fst upperLetter() {
    std::vector<cx::Fst> letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string upper(1, static_cast<char>(c - 'a' + 'A'));
        letters.push_back(cx::cross(std::string(1, c), upper));
        letters.push_back(cx::accept(upper));
    }
    return cx::optimize(cx::unite(letters));
}

cx::Fst anyCaseWordInCapitals(std::string_view word) {
    std::vector<cx::Fst> letters;
    for (char c : word) {
        const std::string upper(1, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        letters.push_back(cx::unite({cx::cross(std::string(1, c), upper), cx::accept(upper)}));
    }
    return cx::concat(letters);
}

} // namespace lexaro::fst::grammars::en
