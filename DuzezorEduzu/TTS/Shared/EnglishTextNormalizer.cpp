#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"
#include "DuzezorEduzu/TTS/Shared/NemoTextNormalizer.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace DuzezorEduzu::EnglishTextNormalizer {

namespace {

namespace UT = platform::text::UnicodeText;

const TtsPattern romanParenthesizedRegex(u"(?<!\\p{L})\\(([ivx]{1,7}|[IVX]{1,7})\\)(?![\\p{L}0-9])");
const TtsPattern
    romanEnumeratorRegex(u"(^[ \\t]*|[;:,.]\\s)([ivx]{1,7}|[IVX]{1,7})(\\)(?![\\p{L}0-9])|\\.(?=\\s))",
                         UREGEX_MULTILINE);
const TtsPattern romanFormRegex(u"^(X{0,3})(IX|IV|V?I{0,3})$");
const TtsPattern meridiemTimeRegex(
    u"(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])");
const TtsPattern decadeRegex(u"(?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])");
const TtsPattern decimalRegex(u"(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
const TtsPattern ordinalRegex(u"(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])");
const TtsPattern leadingZeroRegex(u"(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
const TtsPattern yearRegex(u"(?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])");
const TtsPattern cardinalPattern(u"(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");

bool isAsciiDigit(char16_t unit) {
    return unit >= u'0' && unit <= u'9';
}

// The number at a place where a fallback match could begin: the run of ASCII digits there, after the
// apostrophe of a decade if one stands first, and the two units after the run (0 past the end).
struct NumberAt {
    bool apostrophe = false;
    char16_t first = 0;
    int32_t digits = 0;
    char16_t after = 0, afterNext = 0;
};

// What each pattern needs at its start, read off the pattern: the passes try a pattern only where
// its number can stand, so that most numbers meet only the pattern that takes them.
bool meridiemTimeMayStart(const NumberAt &n) {
    return !n.apostrophe && (n.digits == 1 || n.digits == 2) && n.after == u':';
}
bool decadeMayStart(const NumberAt &n) {
    return (n.digits == 2 || n.digits == 4) && n.after == u's';
}
bool decimalMayStart(const NumberAt &n) {
    return !n.apostrophe && n.digits > 0 && n.after == u'.' && isAsciiDigit(n.afterNext);
}
bool ordinalMayStart(const NumberAt &n) {
    return !n.apostrophe && n.digits > 0 &&
           (n.after == u's' || n.after == u'n' || n.after == u'r' || n.after == u't');
}
bool leadingZeroMayStart(const NumberAt &n) {
    return !n.apostrophe && n.first == u'0' && n.digits >= 2;
}
bool yearMayStart(const NumberAt &n) {
    return !n.apostrophe && n.digits == 4;
}
bool cardinalMayStart(const NumberAt &n) {
    return !n.apostrophe && n.digits > 0;
}

// Every match of the seven fallback patterns begins with an ASCII digit, or with the apostrophe of a
// decade, and each pattern opens with the same look-behind: no ASCII letter or digit, ".", "," or ":"
// just before. Only the positions that pass both, and the pattern's own test, are worth trying.
std::vector<int32_t> numericFormStarts(const icu::UnicodeString &text, bool (*mayStart)(const NumberAt &)) {
    auto blocksStart = [](char16_t unit) {
        return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || isAsciiDigit(unit) ||
               unit == u'.' || unit == u',' || unit == u':';
    };
    std::vector<int32_t> starts;
    const char16_t *units = text.getBuffer();
    const int32_t length = text.length();
    auto unitAt = [&](int32_t i) { return i < length ? units[i] : char16_t(0); };
    for (int32_t position = 0; position < length; ++position) {
        const char16_t unit = units[position];
        if ((!isAsciiDigit(unit) && unit != u'\'') || (position > 0 && blocksStart(units[position - 1])))
            continue;
        NumberAt number;
        number.apostrophe = unit == u'\'';
        int32_t end = position + (number.apostrophe ? 1 : 0);
        number.first = unitAt(end);
        while (end < length && isAsciiDigit(units[end]))
            ++end;
        number.digits = end - position - (number.apostrophe ? 1 : 0);
        number.after = unitAt(end);
        number.afterNext = unitAt(end + 1);
        if (mayStart(number))
            starts.push_back(position);
    }
    return starts;
}

int romanUnits(const std::string &units) {
    static constexpr const char *table[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    for (int value = 0; value < 10; ++value)
        if (units == table[value])
            return value;
    return 0;
}

// The value of a numeral of either case, 0 when it is not one.
int romanValue(const std::string &numeral) {
    const icu::UnicodeString upper = UT::fromUtf8(UT::uppercased(numeral));
    TtsPatternMatch match;
    if (!romanFormRegex.firstMatch(upper, match))
        return 0;
    const std::string tens = match.groupUtf8(upper, 1);
    return 10 * static_cast<int>(tens.size()) + romanUnits(match.groupUtf8(upper, 2));
}

std::string dashesToSpaces(std::string words) {
    for (char &c : words)
        if (c == '-')
            c = ' ';
    return words;
}

// The interpreter's words with "-" as " ", or nothing when they still hold a digit.
std::optional<std::string> spokenWords(const std::string &content, const char *kind) {
    std::string words = dashesToSpaces(SayAsInterpreter::interpret(content, kind));
    if (containsDigit(words))
        return std::nullopt;
    return words;
}

std::optional<std::string> romanWords(const std::string &numeral) {
    const int value = romanValue(numeral);
    if (value == 0)
        return std::nullopt;
    return spokenWords(std::to_string(value), "cardinal");
}

std::optional<std::string> spellMeridiemTime(const Captures &c) {
    std::optional<std::string> words = spokenWords(c[1] + ":" + c[2], "time");
    if (!words)
        return std::nullopt;
    return *words + ((c[3] == "p" || c[3] == "P") ? " p m" : " a m");
}

std::string pluralizeLastWord(const std::string &words) {
    std::vector<std::string> pieces;
    std::string current;
    for (char ch : words + ' ') {
        if (ch == ' ') {
            if (!current.empty())
                pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += ch;
        }
    }
    if (pieces.empty())
        return {};
    std::string &last = pieces.back();
    if (last.back() == 'y')
        last = last.substr(0, last.size() - 1) + "ies";
    else
        last += 's';
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out += (i > 0 ? " " : "") + pieces[i];
    return out;
}

std::optional<std::string> spellDecade(const Captures &c) {
    const std::string &digits = c[1];
    if (digits.back() != '0' || StringUtils::parseSignedDecimal(digits).value_or(0) == 0)
        return std::nullopt;
    std::optional<std::string> words = spokenWords(digits, digits.size() == 4 ? "year" : "cardinal");
    if (!words)
        return std::nullopt;
    return pluralizeLastWord(*words);
}

std::optional<std::string> spellDecimal(const Captures &c) {
    std::optional<std::string> whole = spokenWords(c[1], "cardinal");
    std::optional<std::string> fraction = spokenWords(c[2], "digits");
    if (!whole || !fraction)
        return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const Captures &c) {
    const std::optional<int64_t> n = StringUtils::parseSignedDecimal(c[1]);
    if (!n)
        return std::nullopt;
    const int64_t lastTwo = *n % 100;
    const int64_t last = *n % 10;
    const char *expected = "th";
    if (lastTwo != 11 && lastTwo != 12 && lastTwo != 13) {
        if (last == 1)
            expected = "st";
        else if (last == 2)
            expected = "nd";
        else if (last == 3)
            expected = "rd";
    }
    if (c[2] != expected)
        return std::nullopt;
    return spokenWords(c[1], "ordinal");
}

std::optional<std::string> spellYear(const Captures &c) {
    const int64_t value = StringUtils::parseSignedDecimal(c[1]).value_or(0);
    if (value < 1000 || value > 2099)
        return std::nullopt;
    return spokenWords(c[1], "year");
}

bool sameUnderNfc(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr)
        return false;
    const icu::UnicodeString left = nfc->normalize(UT::fromUtf8(a), status);
    const icu::UnicodeString right = nfc->normalize(UT::fromUtf8(b), status);
    return U_SUCCESS(status) && left == right;
}

} // namespace

namespace {

// apply writing into `out`, whose buffer is reused from pass to pass; false when nothing matched.
bool applyInto(const std::vector<TtsPatternMatch> &matches, const icu::UnicodeString &text,
               icu::UnicodeString &out,
               const std::function<std::optional<std::string>(const Captures &)> &transform) {
    if (matches.empty())
        return false;
    // Transforms see the matches last first; the pieces are then joined front to back in one copy,
    // which gives what replacing last first in place gives, without moving the tail per match.
    std::vector<std::optional<icu::UnicodeString>> replacements(matches.size());
    Captures captures;
    int32_t grown = 0;
    for (std::size_t m = matches.size(); m-- > 0;) {
        captures.clear();
        for (std::size_t g = 0; g < matches[m].groups.size(); ++g)
            captures.push_back(matches[m].groupUtf8(text, g));
        if (std::optional<std::string> replacement = transform(captures)) {
            replacements[m] = UT::fromUtf8(*replacement);
            grown += std::max(0, replacements[m]->length() - (matches[m].end() - matches[m].start()));
        }
    }
    const int32_t capacity = text.length() + grown;
    // Room to spare, so the passes of one call share two buffers.
    if (out.getCapacity() < capacity)
        out = icu::UnicodeString(2 * capacity, 0, 0);
    else
        out.truncate(0);
    int32_t copied = 0;
    for (std::size_t m = 0; m < matches.size(); ++m) {
        if (!replacements[m])
            continue;
        out.append(text, copied, matches[m].start() - copied);
        out.append(*replacements[m]);
        copied = matches[m].end();
    }
    out.append(text, copied, text.length() - copied);
    return true;
}

} // namespace

icu::UnicodeString apply(const TtsPattern &pattern, const icu::UnicodeString &text,
                         const std::function<std::optional<std::string>(const Captures &)> &transform) {
    icu::UnicodeString out;
    return applyInto(pattern.matches(text), text, out, transform) ? out : text;
}

bool containsDigit(std::string_view text) {
    bool asciiOnly = true;
    for (unsigned char byte : text) {
        if (byte >= '0' && byte <= '9')
            return true;
        asciiOnly = asciiOnly && byte < 0x80;
    }
    if (asciiOnly)
        return false;
    const icu::UnicodeString unicode = UT::fromUtf8(text);
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        if (u_getIntPropertyValue(unicode.char32At(i), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    return false;
}

namespace {

// "Dr. V. Kumar", "S. V. Rao, I. Ahmed": one capital with a period before a capitalised word, inside
// a line, is a name's initial, never a numeral. At a line start ("I. Intro") it stays a list marker.
bool isInitial(const icu::UnicodeString &text, const TtsPatternMatch &match) {
    const auto [numeralStart, numeralEnd] = match.groups[2];
    if (numeralEnd - numeralStart != 1 || text.charAt(numeralStart) < u'A' ||
        text.charAt(numeralStart) > u'Z')
        return false;
    const auto [leadStart, leadEnd] = match.groups[1];
    const bool insideLine =
        leadEnd > leadStart && icu::UnicodeString(u";:,.").indexOf(text.charAt(leadStart)) >= 0;
    if (!insideLine || text.charAt(match.groups[3].first) != u'.' ||
        match.groups[3].second <= match.groups[3].first)
        return false;
    int32_t next = match.end();
    while (next < text.length() && u_isUWhiteSpace(text.char32At(next)))
        next = text.moveIndex32(next, 1);
    return next > match.end() && next < text.length() && u_isupper(text.char32At(next));
}

// The enumerator matches that are not initials.
std::vector<TtsPatternMatch> enumeratorMatches(const icu::UnicodeString &text) {
    std::vector<TtsPatternMatch> matches = romanEnumeratorRegex.matches(text);
    std::erase_if(matches, [&text](const TtsPatternMatch &match) { return isInitial(text, match); });
    return matches;
}

} // namespace

bool isSelfEvidentEnumerator(std::string_view numeral) {
    const std::string text(numeral);
    if (UT::lowercased(text) != text)
        return false;
    if (text == "i")
        return true;
    return UT::characterCount(text) >= 2 && text.find_first_not_of('x') != std::string::npos;
}

std::vector<std::string> romanEnumeratorMatches(std::string_view text) {
    const icu::UnicodeString unicode = UT::fromUtf8(text);
    std::vector<std::string> candidates;
    for (const TtsPatternMatch &match : romanParenthesizedRegex.matches(unicode)) {
        std::string numeral = match.groupUtf8(unicode, 1);
        if (romanValue(numeral) >= 1)
            candidates.push_back(std::move(numeral));
    }
    for (const TtsPatternMatch &match : enumeratorMatches(unicode)) {
        std::string numeral = match.groupUtf8(unicode, 2);
        if (romanValue(numeral) >= 1)
            candidates.push_back(std::move(numeral));
    }
    return candidates;
}

std::string spellRomanEnumerators(std::string_view text) {
    const std::size_t candidates = romanEnumeratorMatches(text).size();
    if (candidates == 0)
        return std::string(text);
    const bool forced = candidates >= 2;
    auto wordsFor = [forced](const std::string &numeral) -> std::optional<std::string> {
        if (!forced && !isSelfEvidentEnumerator(numeral))
            return std::nullopt;
        return romanWords(numeral);
    };
    icu::UnicodeString out = apply(romanParenthesizedRegex, UT::fromUtf8(text),
                                   [&](const Captures &c) -> std::optional<std::string> {
                                       std::optional<std::string> words = wordsFor(c[1]);
                                       if (!words)
                                           return std::nullopt;
                                       return "(" + *words + ")";
                                   });
    icu::UnicodeString spelled;
    if (!applyInto(enumeratorMatches(out), out, spelled,
                   [&](const Captures &c) -> std::optional<std::string> {
                       std::optional<std::string> words = wordsFor(c[2]);
                       if (!words)
                           return std::nullopt;
                       return c[1] + *words + c[3];
                   }))
        return UT::toUtf8(out);
    return UT::toUtf8(spelled);
}

std::string spellNumericForms(std::string_view text) {
    using Transform = std::function<std::optional<std::string>(const Captures &)>;
    struct Pass {
        const TtsPattern *pattern;
        bool (*mayStart)(const NumberAt &);
        Transform transform;
    };
    const Pass passes[] = {
        {&meridiemTimeRegex, meridiemTimeMayStart, spellMeridiemTime},
        {&decadeRegex, decadeMayStart, spellDecade},
        {&decimalRegex, decimalMayStart, spellDecimal},
        {&ordinalRegex, ordinalMayStart, spellOrdinal},
        {&leadingZeroRegex, leadingZeroMayStart,
         [](const Captures &c) { return spokenWords(c[1], "digits"); }},
        {&yearRegex, yearMayStart, spellYear},
        {&cardinalPattern, cardinalMayStart, [](const Captures &c) { return spokenWords(c[1], "cardinal"); }},
    };
    icu::UnicodeString current = UT::fromUtf8(text);
    icu::UnicodeString next(2 * current.length() + 64, 0, 0);
    for (const Pass &pass : passes)
        if (applyInto(pass.pattern->matchesAtPositions(current, numericFormStarts(current, pass.mayStart)),
                      current, next, pass.transform))
            current.swap(next);
    return UT::toUtf8(current);
}

std::optional<std::string> englishGrammarPass(const std::string &text) {
    return NemoTextNormalizer::grammarNormalized(text, NemoTextNormalizer::Language::english);
}

std::string normalizeForFrontend(std::string_view text) {
    return normalizeForFrontend(text, englishGrammarPass);
}

std::string normalizeForFrontend(std::string_view text, const GrammarPass &grammar) {
    const std::string spelled = spellRomanEnumerators(text);
    std::optional<std::string> result = grammar(spelled);
    if (result && !sameUnderNfc(*result, spelled))
        return std::move(*result);
    return spellNumericForms(spelled);
}

const TtsPattern &cardinalRegex() {
    return cardinalPattern;
}

} // namespace DuzezorEduzu::EnglishTextNormalizer
