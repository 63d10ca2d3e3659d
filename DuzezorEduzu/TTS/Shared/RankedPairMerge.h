#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

namespace RankedPairMergeDetail {

// A pair as it stood when queued: both symbols' slots and how often each had changed then. A later merge
// on either side changes a count, which marks the entry stale.
// The right slot is not kept: while neither count has changed, it is still the one after the left.
struct QueuedPair {
    int64_t rank;
    uint32_t left;
    uint32_t leftVersion;
    uint32_t rightVersion;
    bool operator>(const QueuedPair &other) const {
        return std::tie(rank, left) > std::tie(other.rank, other.left);
    }
};

} // namespace RankedPairMergeDetail

// Byte-pair merging by rank over symbols held by the caller in slots 0 to count - 1, in order. Each round
// joins the adjacent pair of the lowest rank, the leftmost on ties, until no pair has a rank.
// `rankOf(left, right)` gives the rank (std::optional<int64_t>) of joining the symbols now in two slots;
// `join(left, right)` puts their join in the left slot. Returns the slots left, in order.
//
// Pairs come from a priority queue, the lowest rank and then the smallest left slot first (slots keep
// the symbols' order, so that is the leftmost pair). Each merge queues at most two new pairs, so a piece
// of n symbols costs n log n instead of one scan of every pair per merge.
template <typename RankOf, typename Join>
std::vector<std::size_t> mergeSlotsByRank(std::size_t count, RankOf &&rankOf, Join &&join) {
    using RankedPairMergeDetail::QueuedPair;
    std::vector<std::size_t> out;
    if (count < 2) {
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(i);
        return out;
    }
    if (count > UINT32_MAX)
        throw std::length_error("A piece of " + std::to_string(count) +
                                " symbols is too long to merge; split the text into shorter pieces");
    constexpr std::size_t none = SIZE_MAX;
    std::vector<std::size_t> previous(count), next(count);
    for (std::size_t i = 0; i < count; ++i) {
        previous[i] = i == 0 ? none : i - 1;
        next[i] = i + 1 == count ? none : i + 1;
    }
    std::vector<uint32_t> version(count, 0);
    std::vector<bool> merged(count, false); // slots whose symbol joined the one before
    // The first pairs are gathered in order and made a heap at once, in linear time.
    std::vector<QueuedPair> first;
    auto pairAfter = [&](std::size_t left, std::vector<QueuedPair> &into) {
        if (left == none || next[left] == none)
            return;
        const std::size_t right = next[left];
        if (const std::optional<int64_t> rank = rankOf(left, right))
            into.push_back({*rank, static_cast<uint32_t>(left), version[left], version[right]});
    };
    for (std::size_t i = 0; i + 1 < count; ++i)
        pairAfter(i, first);
    std::priority_queue<QueuedPair, std::vector<QueuedPair>, std::greater<>> queue(std::greater<>{},
                                                                                   std::move(first));
    auto queuePair = [&](std::size_t left) {
        if (left == none || next[left] == none)
            return;
        const std::size_t right = next[left];
        if (const std::optional<int64_t> rank = rankOf(left, right))
            queue.push({*rank, static_cast<uint32_t>(left), version[left], version[right]});
    };
    while (!queue.empty()) {
        const QueuedPair pair = queue.top();
        queue.pop();
        if (merged[pair.left] || version[pair.left] != pair.leftVersion)
            continue;
        const std::size_t right = next[pair.left];
        if (right == none || version[right] != pair.rightVersion)
            continue;
        join(pair.left, right);
        merged[right] = true;
        ++version[pair.left];
        next[pair.left] = next[right];
        if (next[right] != none)
            previous[next[right]] = pair.left;
        if (previous[pair.left] != none)
            queuePair(previous[pair.left]);
        queuePair(pair.left);
    }
    for (std::size_t i = 0; i != none; i = next[i])
        out.push_back(i);
    return out;
}

// The merge over text symbols: the merge table maps "left right" (one space between) to a rank.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, int64_t> &mergeRank);

} // namespace DuzezorEduzu
