#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"

#include "DuzezorEduzu/TTS/SSML/SSMLTagParser.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <unicode/uchar.h>

namespace DuzezorEduzu {

namespace {

namespace UT = platform::text::UnicodeText;

bool ssmlHasEmojiScalar(const icu::UnicodeString &text, int32_t start, int32_t end) {
    for (int32_t i = start; i < end; i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION))
            return true;
    }
    return false;
}

bool ssmlIsApostrophe(UChar32 c) {
    return c == 0x0027 || c == 0x02BC || c == 0x201B || c == 0x2035 || c == 0x2032;
}

// The character text[start, end): a letter, a numeric character, an apostrophe-like mark or an emoji.
bool ssmlIsWordCharacterByProperties(const icu::UnicodeString &text, int32_t start, int32_t end) {
    const UChar32 first = text.char32At(start);
    if (UT::isLetter(first) || u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
        return true;
    if (ssmlIsApostrophe(first) && text.moveIndex32(start, 1) == end)
        return true;
    return ssmlHasEmojiScalar(text, start, end);
}

// The same answers for a character that is one ASCII unit, looked up: most of a text is ASCII.
const std::array<bool, 128> &ssmlAsciiWordCharacters() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> out{};
        for (char16_t c = 0; c < 128; ++c)
            out[c] = ssmlIsWordCharacterByProperties(icu::UnicodeString(c), 0, 1);
        return out;
    }();
    return table;
}

bool ssmlIsWordCharacter(const icu::UnicodeString &text, int32_t start, int32_t end) {
    if (end == start + 1 && text.charAt(start) < 128)
        return ssmlAsciiWordCharacters()[text.charAt(start)];
    return ssmlIsWordCharacterByProperties(text, start, end);
}

// The number of words ended before each of the ascending UTF-16 positions, in one walk over the
// text up to the last of them.
std::vector<std::size_t> ssmlWordCountsAt(const icu::UnicodeString &text,
                                          const std::vector<int32_t> &positions) {
    std::vector<std::size_t> counts;
    if (positions.empty())
        return counts;
    counts.reserve(positions.size());
    // A read-only alias: the text is not copied.
    const icu::UnicodeString prefix = text.tempSubString(0, positions.back());
    // Where every code unit is a character of its own, the boundaries are the offsets themselves.
    const bool unitCharacters = UT::oneUnitPerCharacter(prefix);
    const std::vector<int32_t> bounds =
        unitCharacters ? std::vector<int32_t>{} : UT::characterBoundaries(prefix);
    const std::size_t boundCount =
        unitCharacters ? static_cast<std::size_t>(prefix.length()) + 1 : bounds.size();
    auto bound = [&](std::size_t i) { return unitCharacters ? static_cast<int32_t>(i) : bounds[i]; };
    std::size_t count = 0;
    bool inWord = false;
    std::size_t next = 0; // the character being looked at: bound(next) to bound(next + 1)
    for (int32_t position : positions) {
        while (next + 1 < boundCount && bound(next + 1) <= position) {
            if (ssmlIsWordCharacter(prefix, bound(next), bound(next + 1))) {
                inWord = true;
            } else if (inWord) {
                ++count;
                inWord = false;
            }
            ++next;
        }
        std::size_t value = count;
        // A position inside a character: the part before it is the last character of that prefix.
        if (next + 1 < boundCount && bound(next) < position && inWord &&
            !ssmlIsWordCharacter(prefix, bound(next), position))
            ++value;
        counts.push_back(value);
    }
    return counts;
}

std::vector<std::string> ssmlScalars(const std::string &text) {
    const icu::UnicodeString unicode = UT::fromUtf8(text);
    std::vector<std::string> scalars;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        scalars.push_back(UT::toUtf8(icu::UnicodeString(unicode.char32At(i))));
    return scalars;
}

struct SsmlReplacement {
    const SSMLParsedTag *tag;
    icu::UnicodeString text;
};

// Markup that is never spoken: comments, declarations and processing instructions, and tags (group 1
// is the element's name).
const TtsPattern &ssmlMarkupPattern() {
    static const TtsPattern pattern(
        u"<!--[\\s\\S]*?-->|<[?!][^<>]*>|</?([A-Za-z][\\w.-]*(?::[\\w.-]+)?)(?:\\s[^<>]*)?/?>");
    return pattern;
}

const TtsPattern &ssmlEntityPattern() {
    static const TtsPattern pattern(u"&(?:lt|gt|amp|quot|apos|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});");
    return pattern;
}

// The elements of speech markup; a text holding one of their tags, or opening with "<speak" or
// "<?xml", is markup whose every tag is dropped. Elements of a vendor's namespace ("amazon:effect")
// count as speech markup too.
bool ssmlIsSpeechElement(const icu::UnicodeString &name) {
    static const std::set<std::string> names{"speak",  "break",  "prosody",  "emphasis", "voice",
                                             "lang",   "p",      "s",        "mark",     "audio",
                                             "say-as", "sub",    "phoneme",  "w",        "token",
                                             "lexicon", "lookup", "meta",    "metadata", "desc"};
    const std::string lowered = UT::toUtf8(icu::UnicodeString(name).toLower());
    return lowered.find(':') != std::string::npos || names.contains(lowered);
}

bool ssmlIsDocument(const icu::UnicodeString &input) {
    int32_t first = 0;
    while (first < input.length() && u_isUWhiteSpace(input.char32At(first)))
        first = input.moveIndex32(first, 1);
    const icu::UnicodeString head = icu::UnicodeString(input, first, 6).toLower();
    return head.startsWith(u"<speak") || head.startsWith(u"<?xml");
}

bool ssmlIsLetterOrDigit(UChar32 c) {
    return UT::isLetter(c) || u_isdigit(c);
}

// The five named entities and numeric references of a document's text.
icu::UnicodeString ssmlDecodedEntities(const icu::UnicodeString &text) {
    const auto found = ssmlEntityPattern().matches(text);
    if (found.empty())
        return text;
    icu::UnicodeString out;
    int32_t copied = 0;
    for (const TtsPatternMatch &match : found) {
        out.append(text, copied, match.start() - copied);
        const icu::UnicodeString body = text.tempSubStringBetween(match.start() + 1, match.end() - 1);
        UChar32 c = -1;
        if (body == u"lt")
            c = '<';
        else if (body == u"gt")
            c = '>';
        else if (body == u"amp")
            c = '&';
        else if (body == u"quot")
            c = '"';
        else if (body == u"apos")
            c = '\'';
        else {
            const std::string digits = UT::toUtf8(body.tempSubString(body[1] == 'x' || body[1] == 'X' ? 2 : 1));
            const long value = std::strtol(digits.c_str(), nullptr, body[1] == 'x' || body[1] == 'X' ? 16 : 10);
            if (value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
                c = static_cast<UChar32>(value);
        }
        if (c >= 0)
            out.append(c);
        else
            out.append(text, match.start(), match.end() - match.start());
        copied = match.end();
    }
    out.append(text, copied, text.length() - copied);
    return out;
}

// Appends input[from, to) without its markup. A tag dropped between two letters or digits leaves a
// space, so the words on both sides stay two words.
void ssmlAppendPlain(icu::UnicodeString &output, const icu::UnicodeString &input, int32_t from, int32_t to,
                     const std::vector<TtsPatternMatch> &markup, std::size_t &nextMarkup, bool document) {
    icu::UnicodeString plain;
    int32_t copied = from;
    while (nextMarkup < markup.size() && markup[nextMarkup].start() < from)
        ++nextMarkup;
    for (; nextMarkup < markup.size() && markup[nextMarkup].end() <= to; ++nextMarkup) {
        const TtsPatternMatch &match = markup[nextMarkup];
        const bool isTag = match.groups.size() > 1 && match.groups[1].first >= 0;
        if (isTag && !document && !ssmlIsSpeechElement(match.group(input, 1)))
            continue;
        plain.append(input, copied, match.start() - copied);
        copied = match.end();
        const icu::UnicodeString &before = plain.isEmpty() ? output : plain;
        if (!before.isEmpty() && copied < input.length() &&
            ssmlIsLetterOrDigit(before.char32At(before.length() - 1)) && ssmlIsLetterOrDigit(input.char32At(copied)))
            plain.append(u' ');
    }
    plain.append(input, copied, to - copied);
    output.append(document ? ssmlDecodedEntities(plain) : plain);
}

} // namespace

bool isEmoji(std::string_view character) {
    const icu::UnicodeString unicode = UT::fromUtf8(character);
    return ssmlHasEmojiScalar(unicode, 0, unicode.length());
}

namespace SSMLProcessor {

const std::set<std::string> &phoneticApostropheCharacters() {
    static const std::set<std::string> apostrophes{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
    return apostrophes;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string trimmed = UT::trimmedBlanks(ph);
    if (trimmed.find(' ') == std::string::npos)
        return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t space = trimmed.find(' ', start);
        if (space == std::string::npos)
            space = trimmed.size();
        if (space > start)
            tokens.push_back(trimmed.substr(start, space - start));
        start = space + 1;
    }
    return tokens;
}

std::size_t countWordsBeforeIndex(std::string_view text, std::size_t index) {
    const icu::UnicodeString prefix = UT::fromUtf8(text.substr(0, std::min(index, text.size())));
    return ssmlWordCountsAt(prefix, {prefix.length()}).front();
}

SSMLProcessingResult process(std::string_view text) {
    if (text.find('<') == std::string_view::npos)
        return SSMLProcessingResult(std::string(text), {});
    const icu::UnicodeString input = UT::fromUtf8(text);
    const std::vector<SSMLParsedTag> tags = SSMLTagParser::parseUtf16(input);

    // Replacements, the last in the text first; an element overlapping one already taken is left.
    std::vector<SsmlReplacement> replacements;
    std::size_t limit = static_cast<std::size_t>(input.length());
    for (const SSMLParsedTag &tag : tags) {
        if (tag.end > limit)
            continue;
        limit = tag.start;
        icu::UnicodeString replacement;
        if (const auto *phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type))
            replacement = UT::fromUtf8(phoneme->content);
        else if (const auto *sub = std::get_if<SSMLParsedTag::Sub>(&tag.type))
            replacement = UT::fromUtf8(sub->alias);
        else if (const auto *sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type))
            replacement =
                UT::fromUtf8(SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format));
        replacements.push_back({&tag, std::move(replacement)});
    }

    // The returned text, built left to right without markup, with where each phoneme element's content
    // lies in it.
    // Once a text holds speech markup, every tag in it is markup: none is left to be spoken.
    const std::vector<TtsPatternMatch> markup = ssmlMarkupPattern().matches(input);
    const bool document = !tags.empty() || ssmlIsDocument(input) ||
                          std::any_of(markup.begin(), markup.end(), [&](const TtsPatternMatch &match) {
                              return match.groups.size() > 1 && match.groups[1].first >= 0 &&
                                     ssmlIsSpeechElement(match.group(input, 1));
                          });
    std::size_t nextMarkup = 0;
    icu::UnicodeString output;
    std::vector<int32_t> phonemeStarts;
    std::vector<int32_t> phonemeEnds;
    int32_t copied = 0;
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        const auto start = static_cast<int32_t>(it->tag->start);
        ssmlAppendPlain(output, input, copied, start, markup, nextMarkup, document);
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(it->tag->type))
            phonemeStarts.push_back(output.length());
        output.append(it->text);
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(it->tag->type))
            phonemeEnds.push_back(output.length());
        copied = static_cast<int32_t>(it->tag->end);
    }
    ssmlAppendPlain(output, input, copied, input.length(), markup, nextMarkup, document);
    const std::vector<std::size_t> counts = ssmlWordCountsAt(output, phonemeStarts);
    // Byte offsets of each content's start and end, in one walk: both lists ascend and interleave.
    std::vector<std::size_t> startBytes, endBytes;
    std::size_t bytes = 0;
    int32_t walked = 0;
    for (std::size_t i = 0; i < phonemeStarts.size(); ++i) {
        bytes += UT::toUtf8(output.tempSubStringBetween(walked, phonemeStarts[i])).size();
        startBytes.push_back(bytes);
        bytes += UT::toUtf8(output.tempSubStringBetween(phonemeStarts[i], phonemeEnds[i])).size();
        endBytes.push_back(bytes);
        walked = phonemeEnds[i];
    }

    // Overrides are made right to left, so equal indices keep that order through the stable sort.
    std::vector<TtsPhoneticOverride> overrides;
    std::size_t phonemeIndex = phonemeStarts.size();
    for (const SsmlReplacement &replacement : replacements) {
        const auto *phoneme = std::get_if<SSMLParsedTag::Phoneme>(&replacement.tag->type);
        if (!phoneme)
            continue;
        --phonemeIndex;
        TtsPhoneticOverride &made = overrides.emplace_back(
            static_cast<int64_t>(counts[phonemeIndex]), tokenizePhonemes(phoneme->ph), ssmlScalars(phoneme->ph),
            phoneme->ph, UT::trimmedBlanks(phoneme->content));
        made.textStart = startBytes[phonemeIndex];
        made.textLength = endBytes[phonemeIndex] - startBytes[phonemeIndex];
    }
    std::stable_sort(
        overrides.begin(), overrides.end(),
        [](const TtsPhoneticOverride &a, const TtsPhoneticOverride &b) { return a.wordIndex < b.wordIndex; });
    return SSMLProcessingResult(UT::toUtf8(output), std::move(overrides));
}

} // namespace SSMLProcessor

} // namespace DuzezorEduzu
