#pragma once
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace DuzezorEduzu {

namespace CanonicalKeys {

// Deliberately not noexcept: libstdc++ then keeps each node's hash code, so a lookup walks its bucket
// without hashing every neighbour's key again (that re-hashing dominated lookups in large lexicons).
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Runs f with the key's NFC form; keys already in NFC (the usual case) are not copied.
template <typename F> decltype(auto) withCanonicalKey(std::string_view key, F &&f) {
    if (UnicodeUtf8::isNFC(key))
        return f(key);
    const std::string normalized = UnicodeUtf8::nfc(key);
    return f(std::string_view(normalized));
}

// A key canonically equal to a stored one decomposes to the same code points as it, at most four per
// stored code point, and holds no more code points than its decomposition, each of at most four bytes:
// a longer key cannot match, and is refused before it is normalised and hashed.
inline bool cannotMatchAnyKey(std::string_view key, std::size_t longestStoredBytes) {
    return key.size() / 16 > longestStoredBytes;
}

} // namespace CanonicalKeys

// A string-keyed hash map whose keys compare under canonical equivalence: keys are stored in NFC
// and every lookup normalises its key the same way, so "é" and "e" + U+0301 are one key.
template <typename V> class CanonicalStringMap {
    using Map = std::unordered_map<std::string, V, CanonicalKeys::Hash, std::equal_to<>>;

public:
    using value_type = typename Map::value_type;
    using const_iterator = typename Map::const_iterator;

    CanonicalStringMap() = default;
    CanonicalStringMap(std::initializer_list<std::pair<std::string, V>> entries) {
        for (const auto &[key, value] : entries)
            insertOrAssign(key, value);
    }

    // A later key that is canonically equal to an earlier one replaces its value.
    void insertOrAssign(std::string_view key, V value) {
        const auto stored = UnicodeUtf8::isNFC(key)
                                ? map_.insert_or_assign(std::string(key), std::move(value))
                                : map_.insert_or_assign(UnicodeUtf8::nfc(key), std::move(value));
        longest_ = std::max(longest_, stored.first->first.size());
    }

    const V *find(std::string_view key) const {
        // Nothing to find, or nothing that long: the key need not be normalised.
        if (map_.empty() || CanonicalKeys::cannotMatchAnyKey(key, longest_))
            return nullptr;
        return CanonicalKeys::withCanonicalKey(key, [this](std::string_view canonical) -> const V * {
            auto found = map_.find(canonical);
            return found == map_.end() ? nullptr : &found->second;
        });
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    // A hint: room for more than 2^20 keys at once is made as keys arrive (a wild count would allocate
    // gigabytes of buckets up front).
    void reserve(std::size_t count) { map_.reserve(std::min(count, std::size_t{1} << 20)); }
    void clear() {
        map_.clear();
        longest_ = 0;
    }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }

private:
    Map map_;
    std::size_t longest_ = 0; // bytes of the longest key
};

// A set of strings under canonical equivalence (see CanonicalStringMap).
class CanonicalStringSet {
    using Set = std::unordered_set<std::string, CanonicalKeys::Hash, std::equal_to<>>;

public:
    using const_iterator = Set::const_iterator;

    CanonicalStringSet() = default;
    CanonicalStringSet(std::initializer_list<std::string_view> members) {
        for (std::string_view member : members)
            insert(member);
    }

    void insert(std::string_view member) {
        const auto stored =
            UnicodeUtf8::isNFC(member) ? set_.emplace(member) : set_.insert(UnicodeUtf8::nfc(member));
        longest_ = std::max(longest_, stored.first->size());
    }
    bool contains(std::string_view member) const {
        // Sets of short words meet mostly longer text: those need no hashing.
        return CanonicalKeys::withCanonicalKey(member, [this](std::string_view canonical) {
            return canonical.size() <= longest_ && set_.find(canonical) != set_.end();
        });
    }

    std::size_t size() const { return set_.size(); }
    bool empty() const { return set_.empty(); }
    const_iterator begin() const { return set_.begin(); }
    const_iterator end() const { return set_.end(); }

private:
    Set set_;
    std::size_t longest_ = 0; // bytes of the longest member
};

} // namespace DuzezorEduzu
