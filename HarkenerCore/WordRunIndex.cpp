#include "HarkenerCore/WordRunIndex.h"

#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <limits>

namespace HarkenerCore {

namespace {

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A position past what a text can hold is in no text: insertions claimed longer than that move a word
// out of it.
std::optional<int32_t> fitting(int64_t position) {
    if (position > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(position);
}

} // namespace

std::size_t WordRunIndex::Vocabulary::filterBit(std::u16string_view word) {
    std::size_t h = word.size() * 131u + lower(word.front()) * 31u + lower(word.back());
    return (h * 0x9E3779B1u >> 7) % (256 * 64);
}

uint32_t WordRunIndex::Vocabulary::add(std::u16string_view word) {
    auto it = ids_.find(word);
    if (it != ids_.end())
        return it->second;
    uint32_t id = static_cast<uint32_t>(ids_.size());
    ids_.emplace(std::u16string(word), id);
    std::size_t bit = filterBit(word);
    filter_[bit / 64] |= uint64_t(1) << (bit % 64);
    return id;
}

std::optional<uint32_t> WordRunIndex::Vocabulary::find(std::u16string_view word) const {
    if (word.empty())
        return std::nullopt;
    std::size_t bit = filterBit(word);
    if (!((filter_[bit / 64] >> (bit % 64)) & 1))
        return std::nullopt;
    auto it = ids_.find(word);
    if (it == ids_.end())
        return std::nullopt;
    return it->second;
}

WordRunIndex::WordRunIndex(const Vocabulary &vocabulary, const icu::UnicodeString &text, bool lettersOnly) {
    if (vocabulary.empty())
        return;
    const char16_t *p = text.getBuffer();
    std::u16string lowered;
    forEachWord(
        p, text.length(),
        [&](int32_t start, int32_t end) {
            std::u16string_view word(p + start, static_cast<std::size_t>(end - start));
            if (std::any_of(word.begin(), word.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; })) {
                lowered.assign(word);
                for (char16_t &c : lowered)
                    c = lower(c);
                word = lowered;
            }
            if (auto id = vocabulary.find(word))
                found_.emplace_back(*id, start);
        },
        lettersOnly);
    std::sort(found_.begin(), found_.end());
}

void WordRunIndex::replaced(std::vector<std::pair<int32_t, int32_t>> ranges, int32_t insertedLength,
                            std::vector<std::pair<uint32_t, int32_t>> insertedWords) {
    Edit e;
    e.insertedLength = platform::sys::NumberCheck("WordRunIndex::replaced").atLeast(insertedLength, 0, "insertedLength");
    e.insertedWords = std::move(insertedWords);
    int64_t removed = 0;
    for (const auto &[start, end] : ranges) {
        e.starts.push_back(start);
        e.ends.push_back(end);
        e.removedBefore.push_back(removed);
        removed += end - start;
    }
    edits_.push_back(std::move(e));
}

std::optional<int32_t> WordRunIndex::mapThrough(const Edit &e, int32_t position) {
    // The first range ending after the position: before it everything has shifted.
    std::size_t k = static_cast<std::size_t>(std::upper_bound(e.ends.begin(), e.ends.end(), position) - e.ends.begin());
    if (k < e.starts.size() && e.starts[k] <= position)
        return std::nullopt;
    int64_t removed = k < e.starts.size() ? e.removedBefore[k]
                                          : (k == 0 ? 0 : e.removedBefore[k - 1] + (e.ends[k - 1] - e.starts[k - 1]));
    return fitting(position + static_cast<int64_t>(k) * e.insertedLength - removed);
}

std::optional<int32_t> WordRunIndex::mapFrom(std::size_t firstEdit, int32_t position) const {
    std::optional<int32_t> p = position;
    for (std::size_t e = firstEdit; p && e < edits_.size(); ++e)
        p = mapThrough(edits_[e], *p);
    return p;
}

bool WordRunIndex::mayHold(uint32_t word) const {
    auto it = std::lower_bound(found_.begin(), found_.end(), std::make_pair(word, INT32_MIN));
    if (it != found_.end() && it->first == word)
        return true;
    for (const Edit &e : edits_)
        for (const auto &[id, offset] : e.insertedWords)
            if (id == word)
                return true;
    return false;
}

std::size_t WordRunIndex::startsCost(uint32_t word) const {
    auto range = std::equal_range(found_.begin(), found_.end(), std::make_pair(word, INT32_MIN),
                                  [](const auto &a, const auto &b) { return a.first < b.first; });
    return static_cast<std::size_t>(range.second - range.first) * (edits_.size() + 1);
}

std::vector<int32_t> WordRunIndex::starts(uint32_t word) const {
    std::vector<int32_t> out;
    for (auto it = std::lower_bound(found_.begin(), found_.end(), std::make_pair(word, INT32_MIN));
         it != found_.end() && it->first == word; ++it)
        if (auto p = mapFrom(0, it->second))
            out.push_back(*p);
    for (std::size_t e = 0; e < edits_.size(); ++e) {
        const Edit &edit = edits_[e];
        for (const auto &[id, offset] : edit.insertedWords) {
            if (id != word)
                continue;
            for (std::size_t k = 0; k < edit.starts.size(); ++k) {
                // Where insertion k begins in the text after this edit.
                int64_t at = edit.starts[k] - edit.removedBefore[k] + static_cast<int64_t>(k) * edit.insertedLength;
                if (auto inserted = fitting(at + offset))
                    if (auto p = mapFrom(e + 1, *inserted))
                        out.push_back(*p);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace HarkenerCore
