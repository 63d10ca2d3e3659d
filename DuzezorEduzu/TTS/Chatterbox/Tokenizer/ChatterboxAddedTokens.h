#pragma once
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// Added tokens of a Chatterbox tokenizer, longest first (in characters; equal lengths keep their
// order), and the test whether one of them starts at a character of a text.
class ChatterboxAddedTokens {
public:
    struct Token {
        std::string content;
        int64_t id = 0;
        std::size_t characters = 0;
    };
    // An added token's id, or the plain text between added tokens.
    struct Segment {
        bool isAdded = false;
        int64_t id = 0;
        std::string text;
    };
    struct Match {
        int64_t id;
        std::size_t characters; // characters of the text the token covers
    };

    ChatterboxAddedTokens() = default;
    // Sorts stably by character count, longest first.
    explicit ChatterboxAddedTokens(std::vector<std::pair<std::string, int64_t>> tokens);

    bool empty() const { return tokens_.empty(); }
    const std::vector<Token> &tokens() const { return tokens_; }

    // The first token, in sorted order, whose characters equal (canonically) the text's characters
    // from the cursor's on.
    std::optional<Match> matchAt(const UnicodeUtf8::CharacterCursor &at) const;

    // The text cut into segments, walking it character by character (without listing the characters
    // first: a long text would hold a view per character). With `onlyAt` given, a token is tried only at
    // a character equal to it. An empty text gives no segments.
    std::vector<Segment> split(std::string_view text, std::string_view onlyAt = {}) const;

    // `split` of one part of a text, appended to `segments`; a text segment next to the last one joins
    // it. A marker the tokenizer inserts is split as a part of its own, so whatever follows it (a
    // combining mark that would join its last character) cannot stop it from being cut out.
    void appendSplit(std::vector<Segment> &segments, std::string_view part, std::string_view onlyAt = {}) const;

private:
    std::vector<Token> tokens_;
};

} // namespace DuzezorEduzu
