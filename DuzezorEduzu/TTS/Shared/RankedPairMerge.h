#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

namespace RankedPairMergeDetail {

constexpr uint32_t noSlot = UINT32_MAX;

// The pairs that have a rank, one entry per pair, in a binary heap ordered by rank and then by left
// slot; each slot knows where its pair stands, so a pair whose rank changes is moved, and one that no
// longer has a rank is taken out. Nothing stale waits in the heap, and nothing is added past one entry
// per slot: the memory is a few words per symbol, allocated once.
class PairHeap {
public:
    struct Pair {
        int64_t rank;
        uint32_t left;
        bool operator<(const Pair &other) const {
            return rank != other.rank ? rank < other.rank : left < other.left;
        }
    };

    // `pairs` in any order, at most one per left slot, every slot below `slots`.
    PairHeap(std::vector<Pair> pairs, std::size_t slots) : heap_(std::move(pairs)), at_(slots, noSlot) {
        for (std::size_t i = 0; i < heap_.size(); ++i)
            at_[heap_[i].left] = static_cast<uint32_t>(i);
        for (std::size_t i = heap_.size() / 2; i-- > 0;)
            siftDown(i);
    }

    bool empty() const { return heap_.empty(); }
    const Pair &top() const { return heap_.front(); }

    // The pair whose left symbol is in `left` now has this rank, or none.
    void set(uint32_t left, std::optional<int64_t> rank) {
        const uint32_t at = at_[left];
        if (!rank) {
            if (at != noSlot)
                remove(at);
            return;
        }
        if (at == noSlot) {
            heap_.push_back({*rank, left});
            at_[left] = static_cast<uint32_t>(heap_.size() - 1);
            siftUp(heap_.size() - 1);
            return;
        }
        const bool lower = *rank < heap_[at].rank;
        heap_[at].rank = *rank;
        if (lower)
            siftUp(at);
        else
            siftDown(at);
    }

private:
    void place(std::size_t i, const Pair &pair) {
        heap_[i] = pair;
        at_[pair.left] = static_cast<uint32_t>(i);
    }
    void siftUp(std::size_t i) {
        const Pair moving = heap_[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!(moving < heap_[parent]))
                break;
            place(i, heap_[parent]);
            i = parent;
        }
        place(i, moving);
    }
    void siftDown(std::size_t i) {
        const Pair moving = heap_[i];
        const std::size_t n = heap_.size();
        for (;;) {
            std::size_t child = 2 * i + 1;
            if (child >= n)
                break;
            if (child + 1 < n && heap_[child + 1] < heap_[child])
                ++child;
            if (!(heap_[child] < moving))
                break;
            place(i, heap_[child]);
            i = child;
        }
        place(i, moving);
    }
    void remove(std::size_t i) {
        at_[heap_[i].left] = noSlot;
        const Pair last = heap_.back();
        heap_.pop_back();
        if (i == heap_.size())
            return;
        place(i, last);
        if (i > 0 && last < heap_[(i - 1) / 2])
            siftUp(i);
        else
            siftDown(i);
    }

    std::vector<Pair> heap_;
    std::vector<uint32_t> at_; // heap position of each slot's pair, or noSlot
};

} // namespace RankedPairMergeDetail

// Byte-pair merging by rank over symbols held by the caller in slots 0 to count - 1, in order. Each round
// joins the adjacent pair of the lowest rank, the leftmost on ties, until no pair has a rank.
// `rankOf(left, right)` gives the rank (std::optional<int64_t>) of joining the symbols now in two slots;
// `join(left, right)` puts their join in the left slot. Returns the slots left, in order.
//
// The pairs stand in a heap, the lowest rank and then the smallest left slot first (slots keep the
// symbols' order, so that is the leftmost pair). A merge changes the pairs on its two sides only, so a
// piece of n symbols costs n log n instead of one scan of every pair per merge, in memory that does not
// grow while merging.
template <typename RankOf, typename Join>
std::vector<std::size_t> mergeSlotsByRank(std::size_t count, RankOf &&rankOf, Join &&join) {
    using RankedPairMergeDetail::noSlot;
    using RankedPairMergeDetail::PairHeap;
    std::vector<std::size_t> out;
    if (count < 2) {
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(i);
        return out;
    }
    if (count >= noSlot)
        throw std::length_error("A piece of " + std::to_string(count) +
                                " symbols is too long to merge; split the text into shorter pieces");
    std::vector<PairHeap::Pair> first;
    for (uint32_t i = 0; i + 1 < count; ++i)
        if (const std::optional<int64_t> rank = rankOf(std::size_t{i}, std::size_t{i + 1})) {
            if (first.empty())
                first.reserve(count - 1); // the heap never holds more
            first.push_back({*rank, i});
        }
    // Nothing to merge (a run of blanks, say): no links or heap to build.
    if (first.empty()) {
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(i);
        return out;
    }
    struct Link {
        uint32_t previous, next;
    };
    std::vector<Link> links(count);
    for (std::size_t i = 0; i < count; ++i)
        links[i] = {i == 0 ? noSlot : static_cast<uint32_t>(i - 1),
                    i + 1 == count ? noSlot : static_cast<uint32_t>(i + 1)};
    auto rankAfter = [&](uint32_t left) -> std::optional<int64_t> {
        if (links[left].next == noSlot)
            return std::nullopt;
        return rankOf(std::size_t{left}, std::size_t{links[left].next});
    };
    PairHeap heap(std::move(first), count);
    while (!heap.empty()) {
        const uint32_t left = heap.top().left;
        const uint32_t right = links[left].next;
        join(std::size_t{left}, std::size_t{right});
        heap.set(right, std::nullopt);
        links[left].next = links[right].next;
        if (links[right].next != noSlot)
            links[links[right].next].previous = left;
        heap.set(left, rankAfter(left));
        if (links[left].previous != noSlot)
            heap.set(links[left].previous, rankAfter(links[left].previous));
    }
    for (uint32_t i = 0; i != noSlot; i = links[i].next)
        out.push_back(i);
    return out;
}

// The merge over text symbols: the merge table maps "left right" (one space between) to a rank.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, int64_t> &mergeRank);

} // namespace DuzezorEduzu
