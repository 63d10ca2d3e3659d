#include "lexaro/itn/en/Punctuation.h"

#include "lexaro/Text.h"

namespace lexaro::itn::en::punctuation {

const std::vector<std::pair<std::string_view, std::string_view>> &PUNCTUATION() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &table = *new const std::vector<std::pair<std::string_view, std::string_view>>{
        {"exclamation point", "!"},
        {"exclamation mark", "!"},
        {"question mark", "?"},
        {"open parenthesis", "("},
        {"close parenthesis", ")"},
        {"left parenthesis", "("},
        {"right parenthesis", ")"},
        {"open bracket", "["},
        {"close bracket", "]"},
        {"left bracket", "["},
        {"right bracket", "]"},
        {"open brace", "{"},
        {"close brace", "}"},
        {"left brace", "{"},
        {"right brace", "}"},
        {"double quote", "\""},
        {"single quote", "'"},
        {"forward slash", "/"},
        {"back slash", "\\"},
        {"period", "."},
        {"dot", "."},
        {"comma", ","},
        {"colon", ":"},
        {"semicolon", ";"},
        {"hyphen", "-"},
        {"dash", "-"},
        {"ellipsis", "..."},
        {"ampersand", "&"},
        {"asterisk", "*"},
        {"at sign", "@"},
        {"hash", "#"},
        {"percent", "%"},
        {"plus", "+"},
        {"equals", "="},
        {"tilde", "~"},
        {"underscore", "_"},
        {"pipe", "|"},
        {"slash", "/"},
    };
    return table;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::toLower(span);
    const std::string_view name = text::trim(lower);
    for (const auto &[spoken, written] : PUNCTUATION())
        if (name == spoken)
            return std::string(written);
    return std::nullopt;
}

} // namespace lexaro::itn::en::punctuation
