// Liaison: the consonant a French word gains at its end before a word that starts with a vowel.
// The written word's last letter decides which consonant.
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu::FrenchPhonology {

namespace FrenchLiaisonDetail {

const TtsPattern silentAfterVowelS(u"(is|us|és)$");
const TtsPattern spokenFinalT(u"(ait|aient|eut|ont)$");

// Callers run these only when the word's last letter lets them match at all.
bool wordMatches(const TtsPattern &pattern, std::string_view word) {
    TtsPatternMatch match;
    return pattern.firstMatch(platform::text::UnicodeText::fromUtf8(word), match);
}

// The last scalar that is not a stress mark, or 0.
char32_t lastSound(std::string_view phonemes) {
    const std::u32string s = UnicodeUtf8::scalars(phonemes);
    for (auto it = s.rbegin(); it != s.rend(); ++it)
        if (!isStressMark(*it))
            return *it;
    return 0;
}

std::string appended(std::string_view phonemes, std::string_view consonant) {
    std::string out(phonemes);
    out += consonant;
    return out;
}

// The phonemes without their last scalar, then the consonant.
std::string replacedLast(std::string_view phonemes, std::string_view consonant) {
    std::size_t start = phonemes.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(phonemes[start]) & 0xC0) == 0x80)
        --start;
    std::string out(phonemes.substr(0, start));
    out += consonant;
    return out;
}

} // namespace FrenchLiaisonDetail

bool startsWithVowel(std::string_view phonemes) {
    std::size_t offset = 0;
    while (offset < phonemes.size()) {
        const char32_t c = UnicodeUtf8::nextScalar(phonemes, offset);
        if (isStressMark(c))
            continue;
        return c == U'j' || c == U'w' || isVowel(c);
    }
    return false;
}

std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    using namespace FrenchLiaisonDetail;
    std::string w;
    w.reserve(word.size());
    for (char c : word)
        if (c != '\'')
            w += c;
    if (w.empty())
        return std::string(phonemes);
    const std::string_view last = UnicodeUtf8::lastCharacter(w);
    const char32_t h = lastSound(phonemes);
    if (h == 0)
        return std::string(phonemes);

    if (last == "s" || last == "x" || last == "z") {
        if (h == U's' || h == U'z') {
            if (voicedFinalS().contains(w))
                return replacedLast(phonemes, "z");
            if (w.ends_with("es"))
                return appended(phonemes, "z");
            return std::string(phonemes);
        }
        if (sLiaisonWords().contains(w))
            return appended(phonemes, "z");
        if (last == "s" && wordMatches(silentAfterVowelS, w))
            return std::string(phonemes);
        return appended(phonemes, "z");
    }
    if (last == "n") {
        if (nasalLiaisonWords().contains(w) && h == U'\u0303')
            return appended(phonemes, "n");
        return std::string(phonemes);
    }
    if (last == "t" || last == "d") {
        if (w.ends_with("ent") && isConsonant(h))
            return appended(phonemes, "t");
        if (h == U't' || h == U'd')
            return std::string(phonemes);
        if (tLiaisonWords().contains(w) || (last == "t" && wordMatches(spokenFinalT, w)))
            return appended(phonemes, "t");
        return std::string(phonemes);
    }
    if (last == "f") {
        if (w == "neuf" && h == U'f')
            return replacedLast(phonemes, "v");
        return std::string(phonemes);
    }
    if (last == "p") {
        if ((w == "trop" || w == "beaucoup") && h != U'p')
            return appended(phonemes, "p");
        return std::string(phonemes);
    }
    return std::string(phonemes);
}

} // namespace DuzezorEduzu::FrenchPhonology
