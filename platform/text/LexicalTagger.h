#pragma once
// Lexical-class tagging of the words of a text, in place of the platform's language tagger, which has
// no Linux counterpart.
#include <cstddef>
#include <string>

namespace platform::text {

enum class LexicalClass { noun, verb, adjective, adverb, other, none };

class LexicalTagger {
public:
    virtual ~LexicalTagger() = default;
    virtual void setText(std::string text) = 0;
    // The class of the word that holds the byte at `utf8Offset`; none where no word is.
    virtual LexicalClass lexicalClass(std::size_t utf8Offset) const = 0;
};

} // namespace platform::text
