#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"

#include <cstdint>
#include <functional>
#include <queue>
#include <tuple>

namespace DuzezorEduzu {

namespace {

// A pair as it stood when queued: both symbols' slots and how often each had changed then. A later merge
// on either side changes a count, which marks the entry stale.
struct QueuedPair {
    int64_t rank;
    std::size_t left;
    std::size_t right;
    uint32_t leftVersion;
    uint32_t rightVersion;
    bool operator>(const QueuedPair &other) const {
        return std::tie(rank, left) > std::tie(other.rank, other.left);
    }
};

} // namespace

// The lowest rank first and, among equal ranks, the leftmost pair: slots keep the symbols' order, so the
// smallest left slot is the leftmost pair. Each merge queues at most two new pairs, so a piece of n
// symbols costs n log n instead of one scan of every pair per merge.
std::vector<std::string> mergeByRank(std::vector<std::string> symbols,
                                     const std::unordered_map<std::string, int64_t> &mergeRank) {
    const std::size_t count = symbols.size();
    if (count < 2)
        return symbols;
    constexpr std::size_t none = SIZE_MAX;
    std::vector<std::size_t> previous(count), next(count);
    for (std::size_t i = 0; i < count; ++i) {
        previous[i] = i == 0 ? none : i - 1;
        next[i] = i + 1 == count ? none : i + 1;
    }
    std::vector<uint32_t> version(count, 0);
    std::vector<bool> merged(count, false); // slots whose symbol joined the one before
    std::priority_queue<QueuedPair, std::vector<QueuedPair>, std::greater<>> queue;
    std::string key;
    auto queuePair = [&](std::size_t left) {
        if (left == none || next[left] == none)
            return;
        const std::size_t right = next[left];
        key.assign(symbols[left]).append(1, ' ').append(symbols[right]);
        const auto found = mergeRank.find(key);
        if (found != mergeRank.end())
            queue.push({found->second, left, right, version[left], version[right]});
    };
    for (std::size_t i = 0; i + 1 < count; ++i)
        queuePair(i);
    while (!queue.empty()) {
        const QueuedPair pair = queue.top();
        queue.pop();
        const std::size_t right = pair.right;
        if (merged[pair.left] || merged[right] || next[pair.left] != right ||
            version[pair.left] != pair.leftVersion || version[right] != pair.rightVersion)
            continue;
        symbols[pair.left] += symbols[right];
        symbols[right].clear();
        merged[right] = true;
        ++version[pair.left];
        next[pair.left] = next[right];
        if (next[right] != none)
            previous[next[right]] = pair.left;
        if (previous[pair.left] != none)
            queuePair(previous[pair.left]);
        queuePair(pair.left);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i != none; i = next[i])
        out.push_back(std::move(symbols[i]));
    return out;
}

} // namespace DuzezorEduzu
