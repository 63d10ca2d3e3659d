#include "lexaro/fst/ReadAhead.h"

#include "lexaro/fst/PostOrder.h"

#include <fst/vector-fst.h>

#include <unordered_map>
#include <utility>

namespace lexaro::fst {

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;
using ByteSet = std::array<std::uint64_t, 5>;

void setBit(ByteSet &set, int bit) {
    set[static_cast<std::size_t>(bit) >> 6] |= std::uint64_t{1} << (bit & 63);
}

// Arcs are sorted by input label, so the arcs that read nothing come first.
template <class Visit> void forEachSilentArc(const Grammar &grammar, StateId state, Visit visit) {
    ::fst::ArcIteratorData<Arc> arcs;
    grammar.InitArcIterator(state, &arcs);
    for (std::size_t a = 0; a < arcs.narcs && arcs.arcs[a].ilabel == 0; ++a)
        visit(arcs.arcs[a].nextstate);
}

// The states in depth-first post-order over the arcs that read nothing, so a state mostly comes
// after every state it reaches that way; only loops of such arcs need a second sweep.
std::vector<StateId> silentPostOrder(const Grammar &grammar) {
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<bool> seen(states, false);
    std::vector<StateId> order;
    order.reserve(states);
    std::vector<std::pair<StateId, bool>> stack;
    for (StateId root = 0; root < static_cast<StateId>(states); ++root)
        appendPostOrder(root, seen, stack, order, [&](StateId state, auto push) {
            forEachSilentArc(grammar, state, push);
        });
    return order;
}

struct ByteSetHash {
    std::size_t operator()(const ByteSet &set) const {
        std::uint64_t h = 0;
        for (const std::uint64_t word : set)
            h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

} // namespace

ReadAhead::ReadAhead(const Grammar &grammar) {
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<ByteSet> own(states, ByteSet{});
    std::vector<std::uint32_t> entries(states, 0);
    if (grammar.Start() >= 0)
        ++entries[static_cast<std::size_t>(grammar.Start())];
    for (StateId state = 0; state < static_cast<StateId>(states); ++state) {
        ByteSet &set = own[static_cast<std::size_t>(state)];
        if (grammar.Final(state) != ::fst::TropicalWeight::Zero())
            setBit(set, kEnd);
        ::fst::ArcIteratorData<Arc> arcs;
        grammar.InitArcIterator(state, &arcs);
        for (std::size_t a = 0; a < arcs.narcs; ++a) {
            const Arc &arc = arcs.arcs[a];
            if (arc.ilabel > 0 && arc.ilabel < kEnd)
                setBit(set, static_cast<int>(arc.ilabel));
            ++entries[static_cast<std::size_t>(arc.nextstate)];
        }
    }
    const std::vector<StateId> order = silentPostOrder(grammar);
    for (bool changed = true; changed;) {
        changed = false;
        for (const StateId state : order) {
            ByteSet &set = own[static_cast<std::size_t>(state)];
            forEachSilentArc(grammar, state, [&](StateId next) {
                const ByteSet &reached = own[static_cast<std::size_t>(next)];
                for (std::size_t w = 0; w < set.size(); ++w) {
                    const std::uint64_t merged = set[w] | reached[w];
                    changed = changed || merged != set[w];
                    set[w] = merged;
                }
            });
        }
    }
    std::unordered_map<ByteSet, std::uint32_t, ByteSetHash> ids;
    setOf_.resize(states);
    for (std::size_t state = 0; state < states; ++state) {
        const auto [it, added] = ids.try_emplace(own[state], static_cast<std::uint32_t>(sets_.size()));
        if (added)
            sets_.push_back(own[state]);
        setOf_[state] = it->second | (entries[state] == 1 ? kEnteredOnce : 0u);
    }
}

} // namespace lexaro::fst
