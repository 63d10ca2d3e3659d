// Stress marks and the mapping of raw French pronunciations into the notation the French voices
// read. Phonemes are worked on as scalars; the regular expressions run on UTF-16 copies.
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "platform/text/UnicodeText.h"

#include <memory>

namespace DuzezorEduzu::FrenchPhonology {

namespace FrenchMappingDetail {

constexpr char32_t schwa = U'\u0259';
constexpr char32_t combiningTilde = U'\u0303';
constexpr char32_t openO = U'\u0254';
constexpr char32_t oe = U'\u0153';
constexpr char32_t slashedO = U'\u00f8';

// Compiled once on first use; each search makes its own matcher.
const TtsPattern bBeforeVoiceless(u"b[tsc]");
const TtsPattern pBeforeVoiceless(u"p(?=[tsk])");
const TtsPattern doubledAfterE(u"e(ll|ss|tt|nn|mm|rr)");
const TtsPattern doubledAfterO(u"o(mm|nn|pp|ll|tt|rr|ff|cc)");
const TtsPattern palatalNasalNotFinal(u"ɲ(?!$)");
const TtsPattern palatalNasalFinalAfterFrontVowel(u"(?<=[aeɛ])ɲ$");
const TtsPattern glideAfterCluster(u"(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
const TtsPattern longFinalVowel(u"[ôû][^aeiouyéèêàâîôû]*e?s?$");

icu::UnicodeString utf16(std::u32string_view scalars) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32 *>(scalars.data()),
                                         static_cast<int32_t>(scalars.size()));
}

std::u32string utf32(const icu::UnicodeString &text) {
    std::u32string out(static_cast<std::size_t>(text.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    text.toUTF32(reinterpret_cast<UChar32 *>(out.data()), static_cast<int32_t>(out.size()), status);
    return out;
}

// The patterns run only on texts holding a letter every match needs: most words and pronunciations
// have none, and a matcher costs more than the whole rest of the mapping.
bool holdsAnyOf(const icu::UnicodeString &text, std::u16string_view letters) {
    for (char16_t c : letters)
        if (text.indexOf(c) >= 0)
            return true;
    return false;
}

bool matchesAnywhere(const TtsPattern &pattern, const icu::UnicodeString &text) {
    TtsPatternMatch match;
    return pattern.firstMatch(text, match);
}

std::vector<std::string> groupOnes(const icu::RegexPattern &pattern, const icu::UnicodeString &text) {
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher || matcher->groupCount() < 1)
        return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(1, status);
        if (U_FAILURE(status) || start < 0)
            continue; // group 1 took no part in this match
        out.push_back(platform::text::UnicodeText::toUtf8(matcher->group(1, status)));
    }
    return out;
}

bool inScalars(std::u32string_view set, char32_t c) {
    return set.find(c) != std::u32string_view::npos;
}

// Character `index` of the word equals the one-scalar text `letter`.
bool characterIs(const std::vector<std::string_view> &characters, std::size_t index,
                 std::string_view letter) {
    return index < characters.size() && characters[index] == letter;
}

bool characterIn(const std::vector<std::string_view> &characters, std::size_t index,
                 std::string_view letters) {
    if (index >= characters.size() || characters[index].size() != 1)
        return false;
    return letters.find(characters[index][0]) != std::string_view::npos;
}

// Step 3: "petit" said "pti" gets its schwa back after the first consonant.
void restoreFirstSchwa(std::u32string &s, const std::vector<std::string_view> &characters) {
    if (s.size() < 2 || characters.size() < 3 || !characterIs(characters, 1, "e"))
        return;
    if (characterIn(characters, 0, "aeiouy") || characterIn(characters, 2, "aeiouysxz"))
        return;
    if (characters.size() >= 4 && characters[2] == characters[3])
        return;
    if (isConsonant(s[0]) && isConsonant(s[1]) && !inScalars(onsetSeconds, s[1]))
        s.insert(1, 1, schwa);
}

// Step 4: "e" before a written doubled consonant is open.
void openEBeforeDoubled(std::u32string &s, const icu::UnicodeString &word) {
    for (const std::string &pair : groupOnes(doubledAfterE.compiled(), word)) {
        const char32_t c = pair == "rr" ? U'\u0281' : static_cast<char32_t>(pair[0]);
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            if (s[i] == U'e' && s[i + 1] == c) {
                s[i] = U'\u025b';
                break;
            }
        }
    }
}

// Steps 5 and 6: œ and ɔ close before the stressed vowel, J and the doubled o-consonant fixed
// beforehand.
void closeMidVowels(std::u32string &s, std::string_view wordUtf8, bool doubledO) {
    const std::ptrdiff_t stressed = lastVowelIndex(s);
    const bool wordHasOe = wordUtf8.find("\u0153") != std::string_view::npos;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool nasal = i + 1 < n && s[i + 1] == combiningTilde;
        if (nasal)
            continue;
        const bool beforeStress = static_cast<std::ptrdiff_t>(i) < stressed;
        if (s[i] == oe) {
            if (beforeStress)
                s[i] = slashedO;
            else if (i + 1 < n && inScalars(U"vptb", s[i + 1]) && !wordHasOe)
                s[i] = slashedO;
        } else if (s[i] == openO && beforeStress) {
            const bool closedSyllable = i + 2 < n && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) &&
                                        !inScalars(onsetSeconds, s[i + 2]);
            if (!closedSyllable && !doubledO)
                s[i] = U'o';
        }
    }
}

// Step 7. j moves on by one whether or not a schwa went, and the bound follows the shrinking count.
void dropSchwaBetweenSingleConsonants(std::u32string &s) {
    if (s.size() < 5)
        return;
    for (std::size_t j = 2; j + 2 < s.size(); ++j) {
        if (s[j] == schwa && isConsonant(s[j - 1]) && isVowel(s[j - 2]) && isConsonant(s[j + 1]) &&
            isVowel(s[j + 2]))
            s.erase(j, 1);
    }
}

void replaceAll(const TtsPattern &pattern, icu::UnicodeString &text, const char16_t *replacement) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.compiled().matcher(text, status));
    if (U_FAILURE(status) || !matcher)
        return;
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(replacement), status);
    if (U_SUCCESS(status))
        text = result;
}

} // namespace FrenchMappingDetail

std::ptrdiff_t lastVowelIndex(std::u32string_view scalars) {
    std::ptrdiff_t last = static_cast<std::ptrdiff_t>(scalars.size()) - 1;
    while (last >= 0 && !isVowel(scalars[static_cast<std::size_t>(last)]))
        --last;
    if (last < 0 || scalars[static_cast<std::size_t>(last)] != FrenchMappingDetail::schwa)
        return last;
    for (std::ptrdiff_t i = last - 1; i >= 0; --i)
        if (isVowel(scalars[static_cast<std::size_t>(i)]))
            return i;
    return last;
}

std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none)
        return std::string(phonemes);
    std::u32string s = UnicodeUtf8::scalars(phonemes);
    const std::ptrdiff_t at = lastVowelIndex(s);
    if (at < 0)
        return std::string(phonemes);
    s.insert(static_cast<std::size_t>(at), 1, stress == Stress::primary ? U'\u02c8' : U'\u02cc');
    return UnicodeUtf8::fromScalars(s);
}

std::string stripStress(std::string_view phonemes) {
    std::string out;
    out.reserve(phonemes.size());
    UnicodeUtf8::forEachScalar(phonemes, [&](char32_t c) {
        if (!isStressMark(c))
            UnicodeUtf8::appendScalar(out, c);
    });
    return out;
}

std::vector<std::string> allMatches(std::string_view text, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(platform::text::UnicodeText::fromUtf8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled)
        return {};
    return FrenchMappingDetail::groupOnes(*compiled, platform::text::UnicodeText::fromUtf8(text));
}

std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
    using namespace FrenchMappingDetail;
    // 1. Symbol changes.
    std::u32string s;
    s.reserve(phonemes.size());
    UnicodeUtf8::forEachScalar(phonemes, [&](char32_t c) {
        if (c == U'g')
            s.push_back(U'\u0261');
        else if (c == U'\u0265')
            s.push_back(U'y');
        else if (c != U'\u02bc' && c != U'\u203f')
            s.push_back(c);
    });
    const icu::UnicodeString word16 = platform::text::UnicodeText::fromUtf8(word);
    const bool hasWord = !word.empty();
    // 2. b written before a voiceless consonant but heard as p.
    if (hasWord && holdsAnyOf(word16, u"b") && matchesAnywhere(bBeforeVoiceless, word16) &&
        s.find(U'p') != std::u32string::npos) {
        icu::UnicodeString p16 = utf16(s);
        TtsPatternMatch match;
        if (pBeforeVoiceless.firstMatch(p16, match)) {
            p16.setCharAt(match.start(), u'b');
            s = utf32(p16);
        }
    }
    if (hasWord) {
        restoreFirstSchwa(s, UnicodeUtf8::characters(word));
        if (holdsAnyOf(word16, u"e"))
            openEBeforeDoubled(s, word16);
    }
    const bool doubledO = hasWord && holdsAnyOf(word16, u"o") && matchesAnywhere(doubledAfterO, word16);
    closeMidVowels(s, word, doubledO);
    dropSchwaBetweenSingleConsonants(s);
    // 8. ɲ stays only at the very end after anything but a, e, ɛ; "ij" after a cluster is "i".
    if (s.find(U'\u0272') != std::u32string::npos || s.find(U'j') != std::u32string::npos) {
        icu::UnicodeString p16 = utf16(s);
        replaceAll(palatalNasalNotFinal, p16, u"nj");
        replaceAll(palatalNasalFinalAfterFrontVowel, p16, u"nj");
        replaceAll(glideAfterCluster, p16, u"i");
        s = utf32(p16);
    }
    // 9. A long final ô or û.
    if (hasWord && holdsAnyOf(word16, u"ôû") && matchesAnywhere(longFinalVowel, word16)) {
        const std::ptrdiff_t v = lastVowelIndex(s);
        if (v >= 0 && (s[static_cast<std::size_t>(v)] == U'o' || s[static_cast<std::size_t>(v)] == U'y'))
            s.insert(static_cast<std::size_t>(v) + 1, 1, U'\u02d0');
    }
    return UnicodeUtf8::fromScalars(s);
}

} // namespace DuzezorEduzu::FrenchPhonology
