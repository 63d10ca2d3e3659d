#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePhonemeLexicon.h"

#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

// Far above any lexicon's words (a full one holds a few hundred thousand).
constexpr std::size_t maxReservedEntries = std::size_t{1} << 26;

uint64_t lexiconHash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

} // namespace

std::string joinedPhonemeSymbols(const std::vector<std::string> &symbols) {
    std::size_t size = 0;
    for (const auto &symbol : symbols)
        size += symbol.size();
    std::string out;
    out.reserve(size);
    for (const auto &symbol : symbols)
        out += symbol;
    return out;
}

KokoroAnePhonemeLexicon::KokoroAnePhonemeLexicon(
    std::initializer_list<std::pair<std::string, std::vector<std::string>>> entries) {
    for (const auto &[key, symbols] : entries)
        insertOrAssign(key, symbols);
}

std::size_t KokoroAnePhonemeLexicon::slotOf(std::string_view canonical, uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const uint64_t tag = hash >> 32;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        if (slot == 0)
            return i;
        if ((slot >> 32) == tag && entries_[(slot & 0xFFFFFFFFu) - 1].key == canonical)
            return i;
    }
}

void KokoroAnePhonemeLexicon::rebuild(std::size_t slotCount) {
    slots_.assign(slotCount, 0);
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        const uint64_t hash = lexiconHash(entries_[index].key);
        slots_[slotOf(entries_[index].key, hash)] = (hash >> 32) << 32 | (index + 1);
    }
}

void KokoroAnePhonemeLexicon::reserve(std::size_t count) {
    // A slot numbers its entry in 32 bits, and twice the count in 8-byte slots must stay allocatable.
    if (count > maxReservedEntries)
        throw std::length_error("KokoroAnePhonemeLexicon::reserve: count " + std::to_string(count) +
                                " is more than the " + std::to_string(maxReservedEntries) + " entries a lexicon holds");
    // At most half the slots in use keeps the probes short.
    const std::size_t wanted = std::bit_ceil(2 * count + 2);
    if (wanted > slots_.size())
        rebuild(wanted);
    entries_.reserve(count);
}

void KokoroAnePhonemeLexicon::clear() {
    entries_.clear();
    slots_.clear();
    longest_ = 0;
}

void KokoroAnePhonemeLexicon::insertOrAssign(std::string_view key, const std::vector<std::string> &symbols) {
    CanonicalKeys::withCanonicalKey(key, [&](std::string_view canonical) {
        if (2 * (entries_.size() + 1) > slots_.size())
            rebuild(std::bit_ceil(4 * (entries_.size() + 1)));
        const uint64_t hash = lexiconHash(canonical);
        const std::size_t slot = slotOf(canonical, hash);
        if (slots_[slot] != 0) {
            Entry &entry = entries_[(slots_[slot] & 0xFFFFFFFFu) - 1];
            entry.joined = joinedPhonemeSymbols(symbols);
            entry.hasSymbols = !symbols.empty();
            return;
        }
        entries_.push_back({std::string(canonical), joinedPhonemeSymbols(symbols), !symbols.empty()});
        longest_ = std::max(longest_, canonical.size());
        slots_[slot] = (hash >> 32) << 32 | entries_.size();
    });
}

const KokoroAnePhonemeLexicon::Entry *KokoroAnePhonemeLexicon::find(std::string_view key) const {
    if (entries_.empty() || CanonicalKeys::cannotMatchAnyKey(key, longest_))
        return nullptr;
    return CanonicalKeys::withCanonicalKey(key, [this](std::string_view canonical) -> const Entry * {
        const uint64_t slot = slots_[slotOf(canonical, lexiconHash(canonical))];
        return slot == 0 ? nullptr : &entries_[(slot & 0xFFFFFFFFu) - 1];
    });
}

} // namespace DuzezorEduzu
