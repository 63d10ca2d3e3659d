#include "DuzezorEduzu/TTS/SSML/SSMLProcessor.h"

#include "DuzezorEduzu/TTS/SSML/SSMLTagParser.h"
#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <array>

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

    // The returned text, built left to right, with where each phoneme element's content starts in it.
    // Sized once: growing by appends would copy the text over and over.
    int32_t outputLength = input.length();
    for (const SsmlReplacement &replacement : replacements)
        outputLength +=
            replacement.text.length() - static_cast<int32_t>(replacement.tag->end - replacement.tag->start);
    icu::UnicodeString output(outputLength, 0, 0);
    std::vector<int32_t> phonemeStarts;
    int32_t copied = 0;
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        const auto start = static_cast<int32_t>(it->tag->start);
        output.append(input, copied, start - copied);
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(it->tag->type))
            phonemeStarts.push_back(output.length());
        output.append(it->text);
        copied = static_cast<int32_t>(it->tag->end);
    }
    output.append(input, copied, input.length() - copied);
    const std::vector<std::size_t> counts = ssmlWordCountsAt(output, phonemeStarts);

    // Overrides are made right to left, so equal indices keep that order through the stable sort.
    std::vector<TtsPhoneticOverride> overrides;
    std::size_t phonemeIndex = phonemeStarts.size();
    for (const SsmlReplacement &replacement : replacements) {
        const auto *phoneme = std::get_if<SSMLParsedTag::Phoneme>(&replacement.tag->type);
        if (!phoneme)
            continue;
        --phonemeIndex;
        overrides.emplace_back(static_cast<int64_t>(counts[phonemeIndex]), tokenizePhonemes(phoneme->ph),
                               ssmlScalars(phoneme->ph), phoneme->ph, UT::trimmedBlanks(phoneme->content));
    }
    std::stable_sort(
        overrides.begin(), overrides.end(),
        [](const TtsPhoneticOverride &a, const TtsPhoneticOverride &b) { return a.wordIndex < b.wordIndex; });
    return SSMLProcessingResult(UT::toUtf8(output), std::move(overrides));
}

} // namespace SSMLProcessor

} // namespace DuzezorEduzu
