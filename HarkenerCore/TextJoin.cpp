#include "HarkenerCore/TextJoin.h"

#include "HarkenerCore/UnicodeText.h"

#include <unicode/uchar.h>

namespace HarkenerCore::TextJoin {

namespace UT = UnicodeText;

namespace {

bool endsSentence(UChar32 c) {
    return c == u'.' || c == u'?' || c == u'!' || c == U'\u2026' || c == u':' || c == u';';
}

// The leading word of `text`: its length in code units, over characters that are letters or "'".
int32_t leadingWordLength(const icu::UnicodeString &text) {
    const std::vector<int32_t> bounds = UT::characterBoundaries(text);
    int32_t end = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const UChar32 first = text.char32At(bounds[i]);
        if (!UT::isLetter(first) && first != u'\'')
            break;
        end = bounds[i + 1];
    }
    return end;
}

// "Della parte" -> "della parte" after an open sentence; other texts stay as they are.
void lowerCommonWordAtStart(icu::UnicodeString &text) {
    const int32_t length = leadingWordLength(text);
    if (length == 0 || !u_isUUppercase(text.char32At(0)))
        return;
    const icu::UnicodeString word(text, 0, length);
    const int32_t restStart = word.moveIndex32(0, 1);
    const icu::UnicodeString rest(word, restStart);
    if (rest != UT::lowercased(rest))
        return;
    const icu::UnicodeString lower = UT::lowercased(word);
    if (commonWords().contains(UT::toUtf8(lower)))
        text.replace(0, length, lower);
}

} // namespace

const std::unordered_set<std::string> &commonWords() {
    static const std::unordered_set<std::string> words{
        "a",      "ad",  "ai",     "al",     "alla",  "alle",   "allo",  "agli",  "anche", "che",     "come",
        "con",    "da",  "dai",    "dal",    "dalla", "dalle",  "dei",   "del",   "della", "delle",   "dello",
        "degli",  "di",  "e",      "ed",     "è",     "gli",    "i",     "il",    "in",    "la",      "le",
        "lo",     "ma",  "ne",     "nei",    "nel",   "nella",  "nelle", "non",   "o",     "oppure",  "per",
        "perché", "poi", "quando", "quindi", "se",    "si",     "sia",   "su",    "sui",   "sul",     "sulla",
        "sulle",  "tra", "fra",    "un",     "una",   "uno",    "va",    "vanno", "viene", "vengono", "ha",
        "hanno",  "era", "sono",   "cui",    "dove",  "mentre", "oltre", "entro", "verso", "senza"};
    return words;
}

std::string join(const std::vector<std::string> &texts) {
    icu::UnicodeString result;
    for (const std::string &raw : texts) {
        icu::UnicodeString text = UT::trimmedWhiteSpace(UT::fromUtf8(raw));
        if (text.isEmpty())
            continue;
        if (result.isEmpty()) {
            result = text;
            continue;
        }
        const bool continues = u_charType(text.char32At(0)) == U_LOWERCASE_LETTER;
        if (continues && result.endsWith(u".") && !result.endsWith(u"...")) {
            result.truncate(result.length() - 1);
        } else if (!endsSentence(result.char32At(result.moveIndex32(result.length(), -1)))) {
            lowerCommonWordAtStart(text);
        }
        result.append(u' ').append(text);
    }
    return UT::toUtf8(result);
}

} // namespace HarkenerCore::TextJoin
