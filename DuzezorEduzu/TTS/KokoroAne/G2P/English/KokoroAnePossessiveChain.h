#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The words a possessive strips an English word down to: the word, the word without its last "'s", that
// without its last "'s", and so on. Each level's lower-case form and lookup key are cut from those of a
// longer level wherever the cut cannot change them, so walking the whole chain of "cat's's's..." costs
// what the word's length costs, not its square.
class KokoroAnePossessiveChain {
public:
    struct Level {
        std::string_view word;
        std::string_view lowered; // full Unicode lower case
        std::string_view key;     // letters, marks, decimal digits and "'" of the lowered form
        // The lowered form ends with "'s" and the word without its last two characters is neither empty
        // nor ends with "'": that stem is the next level.
        bool hasStem = false;
        // hasStem, and the lowered form has at least three characters: a possessive.
        bool possessive = false;
        std::size_t characters = 0; // characters of the word
    };

    explicit KokoroAnePossessiveChain(std::string_view word);

    // Level k, made on first use; only a level with a stem has a next one.
    const Level &at(std::size_t k);

private:
    // The level that ends at `end`, after `count` characters of the word, whose lowered form and key
    // are the first `lowered` and `key` bytes of the base's.
    Level describe(std::size_t end, std::size_t count, std::size_t lowered, std::size_t key);
    // Lowers the word up to `end` afresh and makes it the base.
    void rebase(std::size_t end);

    std::string_view word_;
    std::vector<std::size_t> bounds_; // character boundaries of the whole word, 0 and its length included
    std::deque<Level> levels_;        // a deque: levels handed out stay where they are
    // The lowered form and key the levels are cut from, and where the second character of that lowered
    // form ends (npos when it has fewer than three characters).
    std::string_view baseLowered_, baseKey_;
    std::size_t baseSecondCharacterEnd_ = std::string_view::npos;
    std::deque<std::string> storage_; // lowered forms and keys that are not views of the word
};

} // namespace DuzezorEduzu
