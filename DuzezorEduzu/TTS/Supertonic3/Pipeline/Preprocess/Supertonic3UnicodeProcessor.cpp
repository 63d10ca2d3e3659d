#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>

namespace DuzezorEduzu {

namespace {

bool supertonic3IsEmoji(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// The symbol replacements and the decorative symbols. Every replacement is one scalar in and none of
// the outputs is replaced or removed again, so one pass gives what the ordered table gives.
void supertonic3AppendSymbol(std::u32string &out, char32_t c) {
    switch (c) {
    case 0x2013: // en dash
    case 0x2011: // non-breaking hyphen
    case 0x2014: // em dash
        out.push_back(U'-');
        return;
    case U'_':
    case U'[':
    case U']':
    case U'|':
    case U'/':
    case U'#':
    case 0x2192: // rightwards arrow
    case 0x2190: // leftwards arrow
        out.push_back(U' ');
        return;
    case 0x201C:
    case 0x201D:
        out.push_back(U'"');
        return;
    case 0x2018:
    case 0x2019:
    case 0x00B4: // acute accent
    case U'`':
        out.push_back(U'\'');
        return;
    case 0x2665: // decorative symbols: removed
    case 0x2606:
    case 0x2661:
    case 0x00A9:
    case U'\\':
        return;
    default:
        out.push_back(c);
    }
}

bool supertonic3StartsWith(const std::u32string &text, std::size_t at, std::u32string_view prefix) {
    return text.size() - at >= prefix.size() && std::u32string_view(text).substr(at, prefix.size()) == prefix;
}

// "@", "e.g.," and "i.e.,": no replacement can form or overlap another's match, so one left-to-right
// scan equals the three passes in order.
std::u32string supertonic3Expressions(const std::u32string &text) {
    std::u32string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = text[i];
        if (c == U'@') {
            out += U" at ";
            ++i;
        } else if (c == U'e' && supertonic3StartsWith(text, i, U"e.g.,")) {
            out += U"for example, ";
            i += 5;
        } else if (c == U'i' && supertonic3StartsWith(text, i, U"i.e.,")) {
            out += U"that is, ";
            i += 5;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool supertonic3IsSpacedMark(char32_t c) {
    return c == U',' || c == U'.' || c == U'!' || c == U'?' || c == U';' || c == U':' || c == U'\'';
}

// A run of one doubled mark is halved until no pair is left: one mark stays.
void supertonic3CollapseRuns(std::u32string &text, char32_t mark) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == mark && kept > 0 && text[kept - 1] == mark))
            text[kept++] = text[i];
    text.resize(kept);
}

bool supertonic3EndsSentence(char32_t c) {
    switch (c) {
    case U'.':
    case U'!':
    case U'?':
    case U';':
    case U':':
    case U',':
    case U'\'':
    case U'"':
    case 0x201C:
    case 0x201D:
    case 0x2018:
    case 0x2019:
    case U')':
    case U']':
    case U'}':
    case 0x2026:
    case 0x3002:
    case 0x300D:
    case 0x300F:
    case 0x3011:
    case 0x3009:
    case 0x300B:
    case 0x203A:
    case 0x00BB:
        return true;
    default:
        return false;
    }
}

// Whether the last user-perceived character is one of the closing marks on its own (a mark that
// something joins into a larger character does not count).
bool supertonic3EndsWithClosingMark(const std::u32string &text) {
    if (!supertonic3EndsSentence(text.back()))
        return false;
    const std::size_t tail = std::min<std::size_t>(text.size(), 32);
    const std::string utf8 = UnicodeUtf8::fromScalars(std::u32string_view(text).substr(text.size() - tail));
    const std::string_view last = UnicodeUtf8::lastCharacter(utf8);
    if (last.empty())
        return false;
    std::size_t offset = 0;
    UnicodeUtf8::nextScalar(last, offset);
    return offset == last.size();
}

} // namespace

std::u32string Supertonic3UnicodeProcessor::preprocessedScalars(std::string_view text,
                                                                std::string_view lang) {
    const std::u32string decomposed = UnicodeUtf8::scalars(UnicodeUtf8::nfkd(text));

    std::u32string symbols;
    symbols.reserve(decomposed.size());
    for (const char32_t c : decomposed)
        if (!supertonic3IsEmoji(c))
            supertonic3AppendSymbol(symbols, c);

    std::u32string expressions = supertonic3Expressions(symbols);

    // One space goes per space-before-mark occurrence; a longer run keeps the rest for the \s pass.
    std::u32string spaced;
    spaced.reserve(expressions.size());
    for (std::size_t i = 0; i < expressions.size(); ++i)
        if (!(expressions[i] == U' ' && i + 1 < expressions.size() &&
              supertonic3IsSpacedMark(expressions[i + 1])))
            spaced.push_back(expressions[i]);

    supertonic3CollapseRuns(spaced, U'"');
    supertonic3CollapseRuns(spaced, U'\'');
    supertonic3CollapseRuns(spaced, U'`');

    std::u32string body;
    body.reserve(spaced.size() + 1);
    bool inSpace = false;
    for (const char32_t c : spaced) {
        if (platform::text::UnicodeText::isRegexSpace(static_cast<UChar32>(c))) {
            if (!inSpace)
                body.push_back(U' ');
            inSpace = true;
        } else {
            body.push_back(c);
            inSpace = false;
        }
    }
    std::size_t begin = 0;
    std::size_t end = body.size();
    while (begin < end && UnicodeUtf8::isWhiteSpace(body[begin]))
        ++begin;
    while (end > begin && UnicodeUtf8::isWhiteSpace(body[end - 1]))
        --end;
    body = body.substr(begin, end - begin);
    if (!body.empty() && !supertonic3EndsWithClosingMark(body))
        body.push_back(U'.');

    const std::u32string code = UnicodeUtf8::scalars(lang);
    std::u32string tagged;
    tagged.reserve(body.size() + 2 * code.size() + 5);
    tagged += U'<';
    tagged += code;
    tagged += U'>';
    tagged += body;
    tagged += U"</";
    tagged += code;
    tagged += U'>';
    return tagged;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    return UnicodeUtf8::fromScalars(preprocessedScalars(text, lang));
}

std::vector<std::vector<std::vector<float>>>
Supertonic3UnicodeProcessor::mask(const std::vector<int> &lengths, int maxLen) {
    std::vector<std::vector<std::vector<float>>> out;
    out.reserve(lengths.size());
    const int width = std::max(maxLen, 0);
    for (const int length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        std::fill_n(row.begin(), std::clamp(length, 0, width), 1.0f);
        out.push_back({std::move(row)});
    }
    return out;
}

Supertonic3UnicodeProcessor::Encoded
Supertonic3UnicodeProcessor::encode(const std::vector<std::string> &texts,
                                    const std::vector<std::string> &languages) const {
    constexpr int fixed = Supertonic3Constants::textTFixed;
    Encoded encoded;
    std::vector<int> lengths;
    const std::size_t count = std::min(texts.size(), languages.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!Supertonic3Constants::isAvailableLanguage(languages[i]))
            throw Supertonic3Error::unsupportedLanguage(languages[i]);
        const std::u32string scalars = preprocessedScalars(texts[i], languages[i]);
        const int length = static_cast<int>(std::min<std::size_t>(scalars.size(), fixed));
        std::vector<int64_t> row(fixed, 0);
        for (int j = 0; j < length; ++j) {
            const auto value = static_cast<std::size_t>(scalars[static_cast<std::size_t>(j)]);
            row[static_cast<std::size_t>(j)] = value < indexer.size() ? indexer[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(length);
    }
    encoded.mask = mask(lengths, fixed);
    return encoded;
}

} // namespace DuzezorEduzu
