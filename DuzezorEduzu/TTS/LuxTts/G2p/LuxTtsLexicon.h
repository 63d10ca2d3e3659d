#pragma once
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The inflated lexicon text and an open-addressing table from each key to the rest of its line ("mid",
// TAB, "final", ...); a row is cut from its line when it is looked up. One probe touches a small slot
// and the line itself, which keeps a 140,000-row table quick to build and to search: a node-based map
// costs a bucket, a node and the text per lookup, spread over far more memory.
struct LuxTtsG2p::Lexicon {
    // Keys are stored in NFC; a key that is not is appended to the text in that form.
    std::string text;

    explicit Lexicon(std::string inflated);
    void reserve(std::size_t rows);
    // A later key replaces the row of an equal earlier one.
    void insertOrAssign(std::string_view key, std::string_view rest);
    std::optional<std::string_view> find(std::string_view canonicalKey) const;
    std::size_t size() const { return count_; }

    static Row rowOf(std::string_view fields);

private:
    struct Slot {
        std::uint32_t tag = 0; // 0: empty
        std::uint32_t keyOffset = 0;
        std::uint32_t keyLength = 0;
        std::uint32_t restOffset = 0;
        std::uint32_t restLength = 0;
    };

    std::uint32_t offsetOf(std::string_view inText) const;
    std::string_view keyOf(const Slot &slot) const { return {text.data() + slot.keyOffset, slot.keyLength}; }
    void grow(std::size_t capacity);
    static bool fits(std::size_t rows, std::size_t capacity);

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

} // namespace DuzezorEduzu
