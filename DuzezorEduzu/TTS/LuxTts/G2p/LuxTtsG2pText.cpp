#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pText.h"

namespace DuzezorEduzu::LuxTtsG2pText {

namespace {
constexpr std::string_view typographicApostrophe = "\u2019";
}

std::string foldApostrophes(std::string_view word) {
    std::string folded(word);
    for (std::size_t at = folded.find(typographicApostrophe); at != std::string::npos;
         at = folded.find(typographicApostrophe, at + 1))
        folded.replace(at, typographicApostrophe.size(), "'");
    return folded;
}

std::string lowerFolded(std::string_view word) {
    return UnicodeUtf8::lowercased(foldApostrophes(word));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The suffixes asked for start with an ASCII character, which never joins the character before it,
    // so a byte comparison agrees with a comparison of characters.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isAllCaps(std::string_view word) {
    // An ASCII lower-case letter changes under upper-casing: most words end here.
    for (char c : word)
        if (c >= 'a' && c <= 'z')
            return false;
    if (UnicodeUtf8::characterCount(word) <= 1)
        return false;
    return UnicodeUtf8::canonicallyEqual(UnicodeUtf8::uppercased(word), word);
}

bool consistsOfLetters(std::string_view word) {
    bool letters = true;
    UnicodeUtf8::forEachCharacter(
        word, [&](std::string_view ch) { letters = letters && UnicodeUtf8::isLetter(ch); });
    return letters;
}

} // namespace DuzezorEduzu::LuxTtsG2pText
