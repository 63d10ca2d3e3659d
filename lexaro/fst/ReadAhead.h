#pragma once
// What each state of a grammar can read next: the bytes its first reading arc may take after any run
// of arcs that read nothing, and whether such a run ends in a final state. A state of the composition
// whose grammar state cannot take the text's next byte (or stop at the text's end) can never reach a
// final state, so the runner need not build it. Also which states only one arc enters (the start
// aside): the runner reaches such a state once per text position, so it need not look it up.
// Depends only on the grammar: built once per grammar.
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
        const ByteSet &set = sets_[setOf_[static_cast<std::size_t>(state)] & ~kEnteredOnce];
        return (set[static_cast<std::size_t>(byte) >> 6] >> (byte & 63) & 1u) != 0;
    }

    // Whether exactly one arc of the grammar leads to `state` and it is not the start.
    bool enteredOnce(std::int64_t state) const {
        return (setOf_[static_cast<std::size_t>(state)] & kEnteredOnce) != 0;
    }

    // Distinct sets held (states share them).
    std::size_t distinctSets() const { return sets_.size(); }

private:
    using ByteSet = std::array<std::uint64_t, 5>; // 257 bits: the bytes, then the end of the text

    static constexpr std::uint32_t kEnteredOnce = 0x80000000u;

    std::vector<std::uint32_t> setOf_; // per state: the index of its set, and the kEnteredOnce bit
    std::vector<ByteSet> sets_;
};

} // namespace lexaro::fst
