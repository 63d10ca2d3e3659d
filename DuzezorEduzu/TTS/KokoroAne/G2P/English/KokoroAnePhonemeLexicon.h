#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The symbols written one after another, as the lexicon stores and the phonemizer returns them.
std::string joinedPhonemeSymbols(const std::vector<std::string> &symbols);

// Word to phoneme symbols for the English phonemizer, keyed under canonical equivalence like
// CanonicalStringMap. Every lookup of a word pays for the memory it touches, and a full lexicon is far
// larger than the caches: the entries lie side by side with their symbols already joined, behind one
// open-addressed table of hashes, so a hit reads the table and one entry instead of a chain of nodes
// and a separate list of symbols.
class KokoroAnePhonemeLexicon {
public:
    struct Entry {
        std::string key;         // in NFC
        std::string joined;      // the symbols written one after another
        bool hasSymbols = false; // false for a list emptied by vocabulary filtering
    };

    KokoroAnePhonemeLexicon() = default;
    KokoroAnePhonemeLexicon(std::initializer_list<std::pair<std::string, std::vector<std::string>>> entries);

    // A later key that is canonically equal to an earlier one replaces its symbols.
    void insertOrAssign(std::string_view key, const std::vector<std::string> &symbols);
    const Entry *find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Room for `count` entries; more than 2^26 throws std::length_error naming it.
    void reserve(std::size_t count);
    void clear();

private:
    // Slots hold the entry's index plus one (0: empty) in the low half and the hash's high half above.
    std::size_t slotOf(std::string_view canonical, uint64_t hash) const;
    void rebuild(std::size_t slotCount);

    std::vector<Entry> entries_;
    std::vector<uint64_t> slots_;
    std::size_t longest_ = 0; // bytes of the longest key
};

} // namespace DuzezorEduzu
