#include "lexaro/Pretokenizer.h"

#include "lexaro/Text.h"

namespace lexaro {

namespace {

constexpr std::string_view kPretokenNoSeparator = "";
constexpr std::string_view kPretokenBlankSeparator = " ";

bool isEdgePunctuation(char32_t c) {
    switch (c) {
    case U'!':
    case U'"':
    case U'(':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'[':
    case U']':
    case U'`':
    case U'{':
    case U'}':
        return true;
    default:
        return false;
    }
}

bool isInnerSplit(char32_t c) {
    switch (c) {
    case U'!':
    case U'\'':
    case U'(':
    case U')':
    case U'?':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'\u00A7':
    case U'\u2013':
        return true;
    default:
        return false;
    }
}

bool isClosing(char32_t c) {
    switch (c) {
    case U'!':
    case U')':
    case U'?':
    case U']':
    case U'}':
    case U'\u2013':
        return true;
    default:
        return false;
    }
}

struct PretokenCharacter {
    char32_t code;
    std::string_view bytes;
};

} // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    std::string_view sep = kPretokenNoSeparator;
    std::string_view gap;
    std::vector<PretokenCharacter> chars;
    auto emit = [&](std::string_view piece) {
        tokens.push_back(Pretoken{std::string(piece), sep, sep.empty() ? std::string_view() : gap});
        sep = kPretokenNoSeparator;
    };
    const char *previousEnd = nullptr;
    for (std::string_view word : text::splitWhitespace(text)) {
        if (previousEnd != nullptr)
            gap = std::string_view(previousEnd, static_cast<std::size_t>(word.data() - previousEnd));
        previousEnd = word.data() + word.size();
        chars.clear();
        for (std::size_t pos = 0; pos < word.size();) {
            const std::size_t at = pos;
            const char32_t c = text::nextCodePoint(word, pos);
            chars.push_back({c, word.substr(at, pos - at)});
        }
        std::size_t leading = 0;
        while (leading < chars.size() && isEdgePunctuation(chars[leading].code))
            ++leading;
        if (leading == chars.size()) {
            for (const auto &c : chars)
                emit(c.bytes);
            sep = kPretokenBlankSeparator;
            continue;
        }
        std::size_t trailing = 0;
        while (isEdgePunctuation(chars[chars.size() - 1 - trailing].code))
            ++trailing;
        for (std::size_t k = 0; k < leading; ++k)
            emit(chars[k].bytes);
        const std::size_t coreEnd = chars.size() - trailing;
        const char *runStart = nullptr;
        std::size_t runLength = 0;
        for (std::size_t k = leading; k < coreEnd; ++k) {
            if (isInnerSplit(chars[k].code)) {
                if (runLength > 0)
                    emit(std::string_view(runStart, runLength));
                runLength = 0;
                emit(chars[k].bytes);
            } else {
                if (runLength == 0)
                    runStart = chars[k].bytes.data();
                runLength += chars[k].bytes.size();
            }
        }
        if (runLength > 0)
            emit(std::string_view(runStart, runLength));
        for (std::size_t k = coreEnd; k < chars.size(); ++k)
            emit(chars[k].bytes);
        sep = kPretokenBlankSeparator;
    }
    return tokens;
}

void push_detokenized(std::string &out, std::string_view separator, std::string_view piece) {
    if (!separator.empty()) {
        out += separator;
    } else if (!out.empty() && !piece.empty()) {
        const char first = piece.front();
        const bool alnum = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
                           (first >= '0' && first <= '9');
        std::size_t last = text::previousCodePointStart(out, out.size());
        if (alnum && isClosing(text::nextCodePoint(out, last)))
            out += ' ';
    }
    out += piece;
}

std::string span_text(const std::vector<Pretoken> &tokens, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t k = first; k < last; ++k) {
        if (k > first)
            out += tokens[k].separator;
        out += tokens[k].text;
    }
    return out;
}

} // namespace lexaro
