#pragma once
// What each state of a grammar can read next: the bytes its first reading arc may take after any run
// of arcs that read nothing, and whether such a run ends in a final state. A state of the composition
// whose grammar state cannot take the text's next byte (or stop at the text's end) can never reach a
// final state, so the runner need not build it. Depends only on the grammar: built once per grammar.
#include "lexaro/fst/LoadGz.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lexaro::fst {

class ReadAhead {
public:
    // Stands for the end of the text in `canTake`.
    static constexpr int kEnd = 256;

    explicit ReadAhead(const Grammar &grammar);

    // Whether `state` can read `byte` (0 to 255) next, or stop when `byte` is kEnd.
    bool canTake(std::int64_t state, int byte) const {
        const ByteSet &set = sets_[setOf_[static_cast<std::size_t>(state)]];
        return (set[static_cast<std::size_t>(byte) >> 6] >> (byte & 63) & 1u) != 0;
    }

    // Distinct sets held (states share them).
    std::size_t distinctSets() const { return sets_.size(); }

private:
    using ByteSet = std::array<std::uint64_t, 5>; // 257 bits: the bytes, then the end of the text

    std::vector<std::uint32_t> setOf_; // per state
    std::vector<ByteSet> sets_;
};

} // namespace lexaro::fst
