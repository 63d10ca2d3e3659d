#pragma once
// Splits a sentence into words and punctuation pieces, and joins converted pieces back together.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro {

struct Pretoken {
    std::string text;           // never empty, never holds whitespace
    std::string_view separator; // "" or " " (static): what stood before the token
    // The white space that stood before the token as written (a line break, a tab, several blanks),
    // empty exactly when `separator` is; a view into the text given to `pretokenize`. Spans are read
    // with single blanks, but text that is copied keeps its own white space.
    std::string_view gap;
};

std::vector<Pretoken> pretokenize(std::string_view text);

// Appends `separator` and `piece`; with no separator, keeps a blank between a closing character and
// a following ASCII letter or digit.
void push_detokenized(std::string &out, std::string_view separator, std::string_view piece);

// The tokens [first, last) joined with their separators; the first token's separator is left out.
std::string span_text(const std::vector<Pretoken> &tokens, std::size_t first, std::size_t last);

} // namespace lexaro
