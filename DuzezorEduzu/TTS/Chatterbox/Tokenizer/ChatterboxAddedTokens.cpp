#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <utility>

namespace DuzezorEduzu {

namespace {
bool chatterboxIsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
} // namespace

ChatterboxAddedTokens::ChatterboxAddedTokens(std::vector<std::pair<std::string, int64_t>> tokens) {
    tokens_.reserve(tokens.size());
    for (auto &[content, id] : tokens) {
        const std::size_t characters = UnicodeUtf8::characterCount(content);
        tokens_.push_back(Token{std::move(content), id, characters});
    }
    std::stable_sort(tokens_.begin(), tokens_.end(),
                     [](const Token &a, const Token &b) { return a.characters > b.characters; });
}

std::optional<ChatterboxAddedTokens::Match>
ChatterboxAddedTokens::matchAt(const UnicodeUtf8::CharacterCursor &at) const {
    for (const Token &token : tokens_) {
        // An empty token would match everywhere without moving on.
        if (token.characters == 0)
            continue;
        const std::string_view first = at.peek();
        const std::string_view last = at.peek(token.characters - 1);
        if (first.empty() || last.empty())
            continue;
        const std::string_view span(first.data(),
                                    static_cast<std::size_t>(last.data() + last.size() - first.data()));
        if (span == token.content || ((!chatterboxIsAscii(span) || !chatterboxIsAscii(token.content)) &&
                                      UnicodeUtf8::canonicallyEqual(span, token.content)))
            return Match{token.id, token.characters};
    }
    return std::nullopt;
}

std::vector<ChatterboxAddedTokens::Segment> ChatterboxAddedTokens::split(std::string_view text,
                                                                         std::string_view onlyAt) const {
    std::vector<Segment> segments;
    if (tokens_.empty()) {
        if (!text.empty())
            segments.push_back(Segment{false, 0, std::string(text)});
        return segments;
    }
    std::string buffer;
    for (UnicodeUtf8::CharacterCursor cursor(text); !cursor.atEnd();) {
        if (onlyAt.empty() || cursor.peek() == onlyAt) {
            if (const auto match = matchAt(cursor)) {
                if (!buffer.empty())
                    segments.push_back(Segment{false, 0, std::exchange(buffer, {})});
                segments.push_back(Segment{true, match->id, {}});
                for (std::size_t k = 0; k < match->characters; ++k)
                    cursor.advance();
                continue;
            }
        }
        buffer.append(cursor.peek());
        cursor.advance();
    }
    if (!buffer.empty())
        segments.push_back(Segment{false, 0, std::move(buffer)});
    return segments;
}

void ChatterboxAddedTokens::appendSplit(std::vector<Segment> &segments, std::string_view part,
                                        std::string_view onlyAt) const {
    for (Segment &segment : split(part, onlyAt)) {
        if (!segment.isAdded && !segments.empty() && !segments.back().isAdded)
            segments.back().text += segment.text;
        else
            segments.push_back(std::move(segment));
    }
}

} // namespace DuzezorEduzu
