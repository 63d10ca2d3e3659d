#pragma once
#include "platform/text/UnicodeText.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The Nano tokenizer's split of a text into pieces by its pattern
// "'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+".
//
// Runs of two or more blanks (the pattern's \s) never reach the regular expression, whose matcher grows
// its backtracking stack, and its time, with every blank of a run. The pattern splits such a run the same
// way wherever it stands: no match runs into it from before (every other branch stops at a blank), all
// its blanks but the last are one piece, and the last starts the next match, with what follows it; at
// the end of the text the whole run is one piece. So the text between runs is matched alone, each run is
// cut here, and the pieces are exactly the pattern's.
class ChatterboxNanoPreTokenizer {
public:
    ChatterboxNanoPreTokenizer();

    // Start and end (UTF-16 offsets) of every piece, in order.
    std::vector<std::pair<int32_t, int32_t>> pieces(const icu::UnicodeString &text) const;

    // The pattern itself, matched over the whole text.
    const platform::text::UnicodeText::Regex &pattern() const { return pattern_; }

private:
    platform::text::UnicodeText::Regex pattern_;
};

} // namespace DuzezorEduzu
