#pragma once
// This system's stand-in tagger, a small context rule: a word right after a determiner, possessive
// or quantifier ("the", "my", "each", "per" ...) is a noun; a word right after "to" or a personal
// pronoun is a verb; any other word is other. Words are runs of ASCII letters, digits, apostrophes
// and non-ASCII characters; the word before is the nearest one, whatever stands between.
#include "platform/text/LexicalTagger.h"

#include <string>
#include <utility>
#include <vector>

namespace platform::text {

class ContextLexicalTagger final : public LexicalTagger {
public:
    void setText(std::string text) override;
    LexicalClass lexicalClass(std::size_t utf8Offset) const override;

private:
    std::string text_;
    // Byte ranges [begin, end) of the words, in order.
    std::vector<std::pair<std::size_t, std::size_t>> words_;
};

} // namespace platform::text
