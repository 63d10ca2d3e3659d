#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsLexicon.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include <bit>
#include <functional>
#include <limits>

namespace DuzezorEduzu {

namespace {
namespace LuxTtsLexiconDetail {

std::uint64_t hashOf(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

std::uint32_t tagOf(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32) | 1u;
}

} // namespace LuxTtsLexiconDetail
} // namespace

LuxTtsG2p::Lexicon::Lexicon(std::string inflated) : text(std::move(inflated)) {
    // Offsets are 32-bit, with room for the keys appended in NFC.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
        throw LuxTtsError::tokenizerFailed("lexicon too large");
}

// Linear probing stays short while at most 7 slots in 10 are taken.
bool LuxTtsG2p::Lexicon::fits(std::size_t rows, std::size_t capacity) {
    return rows * 10 <= capacity * 7;
}

void LuxTtsG2p::Lexicon::reserve(std::size_t rows) {
    if (!fits(rows, slots_.size()))
        grow(std::bit_ceil(rows * 10 / 7 + 1));
}

std::uint32_t LuxTtsG2p::Lexicon::offsetOf(std::string_view inText) const {
    return static_cast<std::uint32_t>(inText.data() - text.data());
}

void LuxTtsG2p::Lexicon::grow(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (const Slot &slot : old) {
        if (slot.tag == 0)
            continue;
        std::size_t at = LuxTtsLexiconDetail::hashOf(keyOf(slot)) & mask;
        while (slots_[at].tag != 0)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

void LuxTtsG2p::Lexicon::insertOrAssign(std::string_view key, std::string_view rest) {
    if (!fits(count_ + 1, slots_.size()))
        grow(std::max<std::size_t>(16, slots_.size() * 2));
    std::string_view stored = key;
    if (!UnicodeUtf8::isNFC(key)) {
        const std::string normalized = UnicodeUtf8::nfc(key);
        if (text.size() + normalized.size() > std::numeric_limits<std::uint32_t>::max())
            throw LuxTtsError::tokenizerFailed("lexicon too large");
        // Appending may move the text: keep the rest of the line as an offset meanwhile.
        const std::uint32_t restOffset = offsetOf(rest);
        const std::size_t keyOffset = text.size();
        text += normalized;
        stored = std::string_view(text).substr(keyOffset, normalized.size());
        rest = std::string_view(text).substr(restOffset, rest.size());
    }
    const std::uint64_t hash = LuxTtsLexiconDetail::hashOf(stored);
    const std::uint32_t tag = LuxTtsLexiconDetail::tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].tag != 0 && !(slots_[at].tag == tag && keyOf(slots_[at]) == stored))
        at = (at + 1) & mask;
    Slot &slot = slots_[at];
    if (slot.tag == 0) {
        slot.tag = tag;
        slot.keyOffset = offsetOf(stored);
        slot.keyLength = static_cast<std::uint32_t>(stored.size());
        ++count_;
    }
    slot.restOffset = offsetOf(rest);
    slot.restLength = static_cast<std::uint32_t>(rest.size());
}

std::optional<std::string_view> LuxTtsG2p::Lexicon::find(std::string_view canonicalKey) const {
    if (slots_.empty())
        return std::nullopt;
    const std::uint64_t hash = LuxTtsLexiconDetail::hashOf(canonicalKey);
    const std::uint32_t tag = LuxTtsLexiconDetail::tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at].tag != 0; at = (at + 1) & mask) {
        const Slot &slot = slots_[at];
        if (slot.tag == tag && keyOf(slot) == canonicalKey)
            return std::string_view(text.data() + slot.restOffset, slot.restLength);
    }
    return std::nullopt;
}

LuxTtsG2p::Row LuxTtsG2p::Lexicon::rowOf(std::string_view fields) {
    // mid, final, unstr, vowel, pause, start, rvar; later columns are ignored. An empty field is absent,
    // except mid, which is always there.
    Row row;
    std::optional<std::string_view> *optional[] = {&row.final, &row.unstr, &row.vowel,
                                                   &row.pause, &row.start, &row.rvar};
    std::size_t column = 0;
    std::size_t fieldStart = 0;
    while (column < 7) {
        const std::size_t tab = fields.find('\t', fieldStart);
        const std::string_view field = fields.substr(
            fieldStart, tab == std::string_view::npos ? std::string_view::npos : tab - fieldStart);
        if (column == 0)
            row.mid = field;
        else if (!field.empty())
            *optional[column - 1] = field;
        ++column;
        if (tab == std::string_view::npos)
            break;
        fieldStart = tab + 1;
    }
    return row;
}

} // namespace DuzezorEduzu
