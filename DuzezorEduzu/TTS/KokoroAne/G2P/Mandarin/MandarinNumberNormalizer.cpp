#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "platform/text/UnicodeText.h"

#include <unicode/uchar.h>

#include <array>
#include <optional>
#include <stdexcept>

namespace DuzezorEduzu::MandarinNumberNormalizer {

namespace {

namespace UT = platform::text::UnicodeText;

constexpr std::array<const char *, 10> numberDigits = {"零", "一", "二", "三", "四",
                                                       "五", "六", "七", "八", "九"};
constexpr std::array<const char *, 4> numberGroupUnits = {"", "万", "亿", "兆"};

// The reading of a magnitude; unsigned so that the most negative value has one too.
std::string cardinalOfMagnitude(uint64_t value) {
    if (value == 0)
        return numberDigits[0];
    std::vector<int> groups;
    for (uint64_t rest = value; rest > 0; rest /= 10000)
        groups.push_back(static_cast<int>(rest % 10000));
    if (groups.size() > numberGroupUnits.size())
        return digitString(std::to_string(value));
    std::string out;
    bool written = false;
    for (std::size_t g = groups.size(); g-- > 0;) {
        const int group = groups[g];
        if (group == 0)
            continue;
        if (written && group < 1000)
            out += numberDigits[0];
        out += fourDigitChunk(group, !written);
        out += numberGroupUnits[g];
        written = true;
    }
    return out;
}

// The tens and ones after a written hundreds or thousands digit.
void appendTensAfterHigherDigit(std::string &out, int tens, int ones) {
    if (tens > 0) {
        out += numberDigits[static_cast<std::size_t>(tens)];
        out += "十";
        if (ones > 0)
            out += numberDigits[static_cast<std::size_t>(ones)];
    } else if (ones > 0) {
        out += numberDigits[0];
        out += numberDigits[static_cast<std::size_t>(ones)];
    }
}

// Each rule's transform sees the captures of one match.
std::string captureDate(const std::vector<std::string> &c) {
    return digitString(c[1]) + "年" + intToHanzi(c[2]) + "月" + intToHanzi(c[3]) + "日";
}

std::string withoutThousandsSeparators(const std::vector<std::string> &c) {
    std::string digits;
    for (char ch : c[0])
        if (ch != ',')
            digits += ch;
    return digits;
}

struct NumberRule {
    TtsPattern pattern;
    Transform transform;
    // The pattern opens with "\d+", and none of its matches ends inside a run of digits.
    bool opensWithDigits = false;
};

// Built once; each pattern is compiled on first use and shared read-only.
const std::array<NumberRule, 15> &numberRules() {
    static const std::array<NumberRule, 15> rules = {{
        // Digits grouped by thousands ("1,000", "¥1,299.50") are one number: the separators go before
        // any rule reads the groups as numbers of their own. A list ("1,2,3") has no three-digit groups.
        {u"(?<![0-9.]|[0-9],)[0-9]{1,3}(?:,[0-9]{3})+(?![0-9]|,[0-9])", withoutThousandsSeparators},
        {u"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]", captureDate},
        {u"(\\d{4})年(\\d{1,2})月",
         [](const auto &c) { return digitString(c[1]) + "年" + intToHanzi(c[2]) + "月"; }},
        {u"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b", captureDate},
        {u"(\\d{4})年", [](const auto &c) { return digitString(c[1]) + "年"; }},
        {u"(\\d{1,2}):(\\d{2}):(\\d{2})",
         [](const auto &c) {
             return intToHanzi(c[1]) + "点" + intToHanzi(c[2]) + "分" + intToHanzi(c[3]) + "秒";
         }},
        {u"(\\d{1,2}):(\\d{2})",
         [](const auto &c) { return intToHanzi(c[1]) + "点" + intToHanzi(c[2]) + "分"; }},
        {u"[¥￥](\\d+(?:\\.\\d+)?)", [](const auto &c) { return decimal(c[1]) + "元"; }},
        {u"\\$(\\d+(?:\\.\\d+)?)", [](const auto &c) { return decimal(c[1]) + "美元"; }},
        {u"€(\\d+(?:\\.\\d+)?)", [](const auto &c) { return decimal(c[1]) + "欧元"; }},
        {u"£(\\d+(?:\\.\\d+)?)", [](const auto &c) { return decimal(c[1]) + "英镑"; }},
        {u"(\\d+(?:\\.\\d+)?)%", [](const auto &c) { return "百分之" + decimal(c[1]); }, true},
        {u"(\\d+)/(\\d+)", [](const auto &c) { return intToHanzi(c[2]) + "分之" + intToHanzi(c[1]); }, true},
        {u"\\d+\\.\\d+", [](const auto &c) { return decimal(c[0]); }, true},
        {u"\\d+", [](const auto &c) { return intToHanzi(c[0]); }, true},
    }};
    return rules;
}

// One rule over a UTF-16 text; false (text untouched) without a match.
bool applyInPlace(const TtsPattern &pattern, const Transform &transform, icu::UnicodeString &text,
                  bool opensWithDigits = false) {
    const std::vector<TtsPatternMatch> matches =
        opensWithDigits ? pattern.matchesAtPositions(text, TtsPattern::digitRunStarts(text))
                        : pattern.matches(text);
    if (matches.empty())
        return false;
    icu::UnicodeString out;
    int32_t previousEnd = 0;
    std::vector<std::string> captures;
    for (const TtsPatternMatch &match : matches) {
        out.append(text, previousEnd, match.start() - previousEnd);
        captures.clear();
        for (std::size_t g = 0; g < match.groups.size(); ++g)
            captures.push_back(match.groupUtf8(text, g));
        out.append(UT::fromUtf8(transform(captures)));
        previousEnd = match.end();
    }
    out.append(text, previousEnd, text.length() - previousEnd);
    text = std::move(out);
    return true;
}

} // namespace

std::string normalize(std::string_view text) {
    // Every rule needs a decimal digit (\d is Nd), and most sentences hold none.
    bool hasDigit = false;
    for (std::size_t offset = 0; offset < text.size() && !hasDigit;) {
        const char32_t c = UnicodeUtf8::nextScalar(text, offset);
        // The common ideographs are letters (or unassigned), never digits: no need to ask ICU.
        hasDigit = !(c >= 0x4E00 && c <= 0x9FFF) && UnicodeUtf8::isDecimalDigit(c);
    }
    if (!hasDigit)
        return std::string(text);
    icu::UnicodeString unicode = UT::fromUtf8(text);
    bool changed = false;
    for (const NumberRule &rule : numberRules())
        changed = applyInPlace(rule.pattern, rule.transform, unicode, rule.opensWithDigits) || changed;
    // Untouched text goes back byte for byte, even where it is not valid UTF-8.
    return changed ? UT::toUtf8(unicode) : std::string(text);
}

std::string apply(const TtsPattern &pattern, const Transform &transform, std::string_view text) {
    icu::UnicodeString unicode = UT::fromUtf8(text);
    if (!applyInPlace(pattern, transform, unicode))
        return std::string(text);
    return UT::toUtf8(unicode);
}

std::string cardinal(int64_t value) {
    if (value < 0)
        return "负" + cardinalOfMagnitude(0 - static_cast<uint64_t>(value));
    return cardinalOfMagnitude(static_cast<uint64_t>(value));
}

std::string decimal(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view integerPart = text.substr(0, point);
    std::string integerReading;
    if (const std::optional<int64_t> value = StringUtils::parseSignedDecimal(integerPart))
        integerReading = cardinal(*value);
    else
        integerReading = digitString(integerPart);
    if (point == std::string_view::npos)
        return integerReading;
    std::string_view fraction = text.substr(point + 1);
    // A trailing "0" after at least one other character cannot share a character with it.
    while (fraction.size() >= 2 && fraction.back() == '0')
        fraction.remove_suffix(1);
    if (fraction.empty() || fraction == "0")
        return integerReading;
    return integerReading + "点" + digitString(fraction);
}

std::string intToHanzi(std::string_view text) {
    if (const std::optional<int64_t> value = StringUtils::parseSignedDecimal(text))
        return cardinal(*value);
    return std::string(text);
}

std::string digitString(std::string_view text) {
    std::string out;
    UnicodeUtf8::forEachCharacter(text, [&out](std::string_view character) {
        if (character == "-") {
            out += "负";
            return;
        }
        if (character == ".") {
            out += "点";
            return;
        }
        std::size_t offset = 0;
        const char32_t scalar = UnicodeUtf8::nextScalar(character, offset);
        if (offset != character.size())
            return;
        const double value = u_getNumericValue(static_cast<UChar32>(scalar));
        if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && value == static_cast<int>(value))
            out += numberDigits[static_cast<std::size_t>(value)];
    });
    return out;
}

std::string fourDigitChunk(int value, bool isHighest) {
    if (value <= 0)
        return {};
    // A larger value is several groups; read here, its higher digits would be dropped.
    if (value > 9999)
        throw std::out_of_range("fourDigitChunk: value " + std::to_string(value) + " is more than four digits");
    const int thousands = value / 1000 % 10;
    const int hundreds = value / 100 % 10;
    const int tens = value / 10 % 10;
    const int ones = value % 10;
    std::string out;
    if (thousands > 0) {
        out += numberDigits[static_cast<std::size_t>(thousands)];
        out += "千";
        if (hundreds > 0) {
            out += numberDigits[static_cast<std::size_t>(hundreds)];
            out += "百";
            appendTensAfterHigherDigit(out, tens, ones);
        } else if (tens > 0) {
            out += numberDigits[0];
            out += numberDigits[static_cast<std::size_t>(tens)];
            out += "十";
            if (ones > 0)
                out += numberDigits[static_cast<std::size_t>(ones)];
        } else {
            appendTensAfterHigherDigit(out, 0, ones);
        }
    } else if (hundreds > 0) {
        out += numberDigits[static_cast<std::size_t>(hundreds)];
        out += "百";
        appendTensAfterHigherDigit(out, tens, ones);
    } else {
        if (tens > 0) {
            if (!(tens == 1 && isHighest))
                out += numberDigits[static_cast<std::size_t>(tens)];
            out += "十";
        }
        if (ones > 0)
            out += numberDigits[static_cast<std::size_t>(ones)];
    }
    return out;
}

} // namespace DuzezorEduzu::MandarinNumberNormalizer
