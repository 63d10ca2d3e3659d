#include "DuzezorEduzu/TTS/SSML/SSMLTagParser.h"

#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace DuzezorEduzu::SSMLTagParser {

namespace {

namespace UT = platform::text::UnicodeText;

const TtsPattern phonemePattern(u"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", UREGEX_CASE_INSENSITIVE);
const TtsPattern subPattern(u"<sub\\s+([^>]+)>([^<]*)</sub>", UREGEX_CASE_INSENSITIVE);
const TtsPattern sayAsPattern(u"<say-as\\s+([^>]+)>([^<]*)</say-as>", UREGEX_CASE_INSENSITIVE);
const TtsPattern phonemeClosing(u"</phoneme>", UREGEX_CASE_INSENSITIVE);
const TtsPattern subClosing(u"</sub>", UREGEX_CASE_INSENSITIVE);
const TtsPattern sayAsClosing(u"</say-as>", UREGEX_CASE_INSENSITIVE);

// Compiled once like the element patterns: the same results as a pattern made per element, without
// compiling it again for every element.
const TtsPattern phAttribute(u"\\bph\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE);
const TtsPattern alphabetAttribute(u"\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE);
const TtsPattern aliasAttribute(u"\\balias\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE);
const TtsPattern interpretAsAttribute(u"\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']",
                                      UREGEX_CASE_INSENSITIVE);
const TtsPattern formatAttribute(u"\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", UREGEX_CASE_INSENSITIVE);

// Whether the attribute text may hold the attribute's name. In ASCII text the case-insensitive
// pattern can only match the name itself in either case; text outside ASCII is left to the pattern,
// whose case folding reaches further.
bool ssmlMayHoldName(const icu::UnicodeString &attributes, std::u16string_view name) {
    const char16_t *units = attributes.getBuffer();
    const auto length = static_cast<std::size_t>(attributes.length());
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (std::size_t i = 0; i < length; ++i)
        if (units[i] >= 0x80)
            return true;
    for (std::size_t start = 0; start + name.size() <= length; ++start) {
        std::size_t k = 0;
        while (k < name.size() && lower(units[start + k]) == name[k])
            ++k;
        if (k == name.size())
            return true;
    }
    return false;
}

// The value of the attribute's first match in the element's attribute text; `name` is the
// attribute's name in lower case.
std::optional<std::string> ssmlAttribute(const icu::UnicodeString &attributes, const TtsPattern &attribute,
                                         std::u16string_view name) {
    if (!ssmlMayHoldName(attributes, name))
        return std::nullopt;
    TtsPatternMatch match;
    if (!attribute.firstMatch(attributes, match))
        return std::nullopt;
    return match.groupUtf8(attributes, 1);
}

std::optional<SSMLParsedTag::TagType> phonemeTag(const icu::UnicodeString &attributes, std::string content) {
    std::optional<std::string> ph = ssmlAttribute(attributes, phAttribute, u"ph");
    if (!ph)
        return std::nullopt;
    std::string alphabet = ssmlAttribute(attributes, alphabetAttribute, u"alphabet").value_or("ipa");
    return SSMLParsedTag::Phoneme{std::move(alphabet), std::move(*ph), std::move(content)};
}

std::optional<SSMLParsedTag::TagType> subTag(const icu::UnicodeString &attributes, std::string content) {
    std::optional<std::string> alias = ssmlAttribute(attributes, aliasAttribute, u"alias");
    if (!alias)
        return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
}

std::optional<SSMLParsedTag::TagType> sayAsTag(const icu::UnicodeString &attributes, std::string content) {
    std::optional<std::string> interpretAs = ssmlAttribute(attributes, interpretAsAttribute, u"interpret-as");
    if (!interpretAs)
        return std::nullopt;
    return SSMLParsedTag::SayAs{std::move(*interpretAs),
                                ssmlAttribute(attributes, formatAttribute, u"format"), std::move(content)};
}

// What may follow the "<" of an element's match: its first letter in either case, or any unit
// outside ASCII, which the case-insensitive match may fold to that letter.
bool ssmlMayStartPhoneme(char16_t c) {
    return c == u'p' || c == u'P' || c >= 0x80;
}
bool ssmlMayStartSubOrSayAs(char16_t c) {
    return c == u's' || c == u'S' || c >= 0x80;
}

// The positions of "<" followed by a unit that may start the element's name: only there can an
// element pattern match, so the others are not tried.
std::vector<int32_t> ssmlTagStarts(const icu::UnicodeString &text, bool (*mayStartName)(char16_t)) {
    std::vector<int32_t> starts;
    const char16_t *units = text.getBuffer();
    const int32_t length = text.length();
    for (const char16_t *at = units; (at = std::find(at, units + length, u'<')) != units + length; ++at)
        if (at + 1 < units + length && mayStartName(at[1]))
            starts.push_back(static_cast<int32_t>(at - units));
    return starts;
}

// The starts whose element can close. From its "<" an element's attributes run to the first ">" after
// it and its content to the first "<" after that, where its closing tag must stand: so whether a start
// can match depends only on that "<". Tried as they come, many starts before one far ">" would each be
// scanned up to it, in time growing with the square of the text.
std::vector<int32_t> ssmlClosableStarts(const icu::UnicodeString &text, const std::vector<int32_t> &starts,
                                        const TtsPattern &closing) {
    const char16_t *units = text.getBuffer();
    const int32_t length = text.length();
    std::vector<int32_t> closers; // for each start kept so far, the "<" where its closing tag must be
    std::vector<int32_t> kept;
    int32_t greater = 0, less = 0;
    for (const int32_t start : starts) {
        greater = std::max(greater, start + 1);
        while (greater < length && units[greater] != u'>')
            ++greater;
        less = std::max(less, greater + 1);
        while (less < length && units[less] != u'<')
            ++less;
        if (less >= length)
            break; // no later start has a closing tag either
        kept.push_back(start);
        closers.push_back(less);
    }
    std::vector<int32_t> distinct = closers;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<int32_t> closed;
    for (const TtsPatternMatch &match : closing.matchesAtPositions(text, distinct))
        closed.push_back(match.start());
    std::vector<int32_t> out;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (std::binary_search(closed.begin(), closed.end(), closers[i]))
            out.push_back(kept[i]);
    return out;
}

} // namespace

std::vector<SSMLParsedTag> parseUtf16(const icu::UnicodeString &text) {
    using Builder = std::optional<SSMLParsedTag::TagType> (*)(const icu::UnicodeString &, std::string);
    const std::vector<int32_t> sStarts = ssmlTagStarts(text, ssmlMayStartSubOrSayAs);
    const std::vector<int32_t> phonemeStarts =
        ssmlClosableStarts(text, ssmlTagStarts(text, ssmlMayStartPhoneme), phonemeClosing);
    const std::vector<int32_t> subStarts = ssmlClosableStarts(text, sStarts, subClosing);
    const std::vector<int32_t> sayAsStarts = ssmlClosableStarts(text, sStarts, sayAsClosing);
    const std::tuple<const TtsPattern *, Builder, const std::vector<int32_t> *> kinds[] = {
        {&phonemePattern, phonemeTag, &phonemeStarts},
        {&subPattern, subTag, &subStarts},
        {&sayAsPattern, sayAsTag, &sayAsStarts}};
    std::vector<SSMLParsedTag> tags;
    for (const auto &[pattern, build, starts] : kinds) {
        for (const TtsPatternMatch &match : pattern->matchesAtPositions(text, *starts)) {
            std::optional<SSMLParsedTag::TagType> type =
                build(match.group(text, 1), match.groupUtf8(text, 2));
            if (!type)
                continue;
            tags.push_back(SSMLParsedTag{std::move(*type), static_cast<std::size_t>(match.start()),
                                         static_cast<std::size_t>(match.end())});
        }
    }
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag &a, const SSMLParsedTag &b) { return a.start > b.start; });
    return tags;
}

std::vector<SSMLParsedTag> parse(std::string_view text) {
    const icu::UnicodeString unicode = UT::fromUtf8(text);
    std::vector<SSMLParsedTag> tags = parseUtf16(unicode);
    if (tags.empty())
        return tags;
    // UTF-16 offset to byte offset in the text as given, for every offset of the text. Measured on the
    // bytes themselves: an invalid sequence is one unit (U+FFFD) in the copy but may be one to three
    // bytes here.
    std::vector<std::size_t> utf8Offset(static_cast<std::size_t>(unicode.length()) + 1, 0);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto byteCount = static_cast<int32_t>(text.size());
    int32_t unit = 0;
    for (int32_t i = 0; i < byteCount && unit < unicode.length();) {
        const int32_t begin = i;
        UChar32 c;
        U8_NEXT(bytes, i, byteCount, c);
        const int32_t units = c < 0 ? 1 : U16_LENGTH(c);
        for (int32_t k = 0; k < units && unit + k < unicode.length(); ++k)
            utf8Offset[static_cast<std::size_t>(unit + k)] = static_cast<std::size_t>(begin);
        unit += units;
    }
    utf8Offset.back() = text.size();
    for (SSMLParsedTag &tag : tags) {
        tag.start = utf8Offset[tag.start];
        tag.end = utf8Offset[tag.end];
    }
    return tags;
}

} // namespace DuzezorEduzu::SSMLTagParser
