#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <utility>

namespace DuzezorEduzu::MandarinPinyinNormalizer {

namespace {

struct ToneMarked {
    const char *letter;
    int tone; // 0: the letter carries no tone
};

const CanonicalStringMap<ToneMarked> &toneMarkTable() {
    static const CanonicalStringMap<ToneMarked> table = {
        {"ā", {"a", 1}}, {"á", {"a", 2}}, {"ǎ", {"a", 3}}, {"à", {"a", 4}}, {"ē", {"e", 1}}, {"é", {"e", 2}},
        {"ě", {"e", 3}}, {"è", {"e", 4}}, {"ī", {"i", 1}}, {"í", {"i", 2}}, {"ǐ", {"i", 3}}, {"ì", {"i", 4}},
        {"ō", {"o", 1}}, {"ó", {"o", 2}}, {"ǒ", {"o", 3}}, {"ò", {"o", 4}}, {"ū", {"u", 1}}, {"ú", {"u", 2}},
        {"ǔ", {"u", 3}}, {"ù", {"u", 4}}, {"ǖ", {"v", 1}}, {"ǘ", {"v", 2}}, {"ǚ", {"v", 3}}, {"ǜ", {"v", 4}},
        {"ü", {"v", 0}}, {"ń", {"n", 2}}, {"ň", {"n", 3}}, {"ǹ", {"n", 4}}, {"ḿ", {"m", 2}},
    };
    return table;
}

} // namespace

bool Syllable::operator==(const Syllable &other) const {
    return tone == other.tone && erhua == other.erhua && isErhuaSuffix == other.isErhuaSuffix &&
           UnicodeUtf8::canonicallyEqual(base, other.base);
}

Syllable normalize(std::string_view syllable) {
    Syllable out;
    const CanonicalStringMap<ToneMarked> &table = toneMarkTable();
    UnicodeUtf8::forEachCharacter(syllable, [&](std::string_view character) {
        if (const ToneMarked *marked = table.find(character)) {
            out.base += marked->letter;
            if (marked->tone != 0)
                out.tone = marked->tone;
        } else {
            out.base += character;
        }
    });
    return out;
}

std::optional<Syllable> parseDigitForm(std::string_view syllable) {
    const std::string_view last = UnicodeUtf8::lastCharacter(syllable);
    if (last.size() != 1 || last[0] < '1' || last[0] > '5')
        return std::nullopt;
    const std::string rest =
        UnicodeUtf8::nfc(UnicodeUtf8::lowercased(syllable.substr(0, syllable.size() - last.size())));
    if (rest.empty())
        return std::nullopt;
    Syllable out;
    out.tone = last[0] - '0';
    bool valid = true;
    UnicodeUtf8::forEachCharacter(rest, [&](std::string_view character) {
        if (character == "ü")
            out.base += 'v';
        else if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z')
            out.base += character;
        else
            valid = false;
    });
    if (!valid)
        return std::nullopt;
    return out;
}

} // namespace DuzezorEduzu::MandarinPinyinNormalizer
