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
ChatterboxAddedTokens::matchAt(const std::vector<std::string_view> &characters, std::size_t position) const {
    for (const Token &token : tokens_) {
        // An empty token would match everywhere without moving on.
        if (token.characters == 0 || position + token.characters > characters.size())
            continue;
        const std::string_view &first = characters[position];
        const std::string_view &last = characters[position + token.characters - 1];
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
    const auto characters = UnicodeUtf8::characters(text);
    std::string buffer;
    for (std::size_t i = 0; i < characters.size();) {
        if (!tokens_.empty() && (onlyAt.empty() || characters[i] == onlyAt)) {
            if (const auto match = matchAt(characters, i)) {
                if (!buffer.empty())
                    segments.push_back(Segment{false, 0, std::exchange(buffer, {})});
                segments.push_back(Segment{true, match->id, {}});
                i += match->characters;
                continue;
            }
        }
        buffer.append(characters[i]);
        ++i;
    }
    if (!buffer.empty())
        segments.push_back(Segment{false, 0, std::move(buffer)});
    return segments;
}

} // namespace DuzezorEduzu
