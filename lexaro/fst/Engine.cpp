#include "lexaro/fst/Engine.h"

#include "lexaro/Text.h"

#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

DECLARE_bool(fst_error_fatal);

namespace lexaro::fst::engine {

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;

constexpr float kUnreached = std::numeric_limits<float>::infinity();

// Failures inside OpenFst must come back as error-flagged machines, not end the process.
void makeOpenFstErrorsRecoverable() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

// The input acceptor composed with the grammar. The acceptor is a chain without epsilon, so a
// grammar arc that reads nothing keeps the text position and any other arc must read the next
// byte. States are numbered in the order they are discovered.
Grammar composeWithText(const Grammar &grammar, std::string_view input) {
    Grammar composed;
    const auto grammarStates = static_cast<std::uint64_t>(grammar.NumStates());
    std::unordered_map<std::uint64_t, StateId> ids;
    std::vector<std::pair<std::size_t, StateId>> discovered; // (text position, grammar state)
    auto stateFor = [&](std::size_t position, StateId q) {
        const auto [it, added] = ids.try_emplace(position * grammarStates + static_cast<std::uint64_t>(q),
                                                 static_cast<StateId>(discovered.size()));
        if (added) {
            composed.AddState();
            discovered.emplace_back(position, q);
        }
        return it->second;
    };
    composed.SetStart(stateFor(0, grammar.Start()));
    for (std::size_t head = 0; head < discovered.size(); ++head) {
        const auto [position, q] = discovered[head];
        const auto s = static_cast<StateId>(head);
        if (position == input.size() && grammar.Final(q) != ::fst::TropicalWeight::Zero())
            composed.SetFinal(s, grammar.Final(q));
        ::fst::ArcIteratorData<Arc> arcs;
        grammar.InitArcIterator(q, &arcs);
        const Arc *begin = arcs.arcs, *end = arcs.arcs + arcs.narcs;
        const Arc *it = begin;
        for (; it != end && it->ilabel == 0; ++it)
            composed.AddArc(s, Arc(0, it->olabel, it->weight, stateFor(position, it->nextstate)));
        if (position == input.size())
            continue;
        const int byte = static_cast<unsigned char>(input[position]);
        it = std::lower_bound(it, end, byte, [](const Arc &arc, int label) { return arc.ilabel < label; });
        for (; it != end && it->ilabel == byte; ++it)
            composed.AddArc(s, Arc(byte, it->olabel, it->weight, stateFor(position + 1, it->nextstate)));
    }
    return composed;
}

bool hasEpsilonArcs(const Grammar &machine) {
    for (StateId s = 0; s < machine.NumStates(); ++s)
        for (::fst::ArcIterator<Grammar> arcs(machine, s); !arcs.Done(); arcs.Next())
            if (arcs.Value().ilabel == 0 && arcs.Value().olabel == 0)
                return true;
    return false;
}

// Depth-first with an explicit stack; finished states in reverse post-order.
std::vector<StateId> reversePostOrder(const Grammar &machine) {
    std::vector<bool> marked(static_cast<std::size_t>(machine.NumStates()), false);
    std::vector<std::pair<StateId, bool>> stack{{machine.Start(), false}};
    std::vector<StateId> order;
    while (!stack.empty()) {
        const auto [state, finished] = stack.back();
        stack.pop_back();
        if (finished) {
            order.push_back(state);
            continue;
        }
        if (marked[state])
            continue;
        marked[state] = true;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<Grammar> arcs(machine, state); !arcs.Done(); arcs.Next())
            if (!marked[arcs.Value().nextstate])
                stack.emplace_back(arcs.Value().nextstate, false);
    }
    std::reverse(order.begin(), order.end());
    return order;
}

struct BackPointer {
    StateId previous = ::fst::kNoStateId;
    int label = 0;
};

std::optional<std::string> cheapestOutput(const Grammar &machine) {
    const auto states = static_cast<std::size_t>(machine.NumStates());
    std::vector<float> distance(states, kUnreached);
    std::vector<BackPointer> back(states);
    distance[machine.Start()] = 0.0f;
    for (const StateId u : reversePostOrder(machine)) {
        if (distance[u] == kUnreached)
            continue;
        for (::fst::ArcIterator<Grammar> arcs(machine, u); !arcs.Done(); arcs.Next()) {
            const Arc &arc = arcs.Value();
            const float through = distance[u] + arc.weight.Value();
            if (through < distance[arc.nextstate]) {
                distance[arc.nextstate] = through;
                back[arc.nextstate] = {u, arc.olabel};
            }
        }
    }
    StateId best = ::fst::kNoStateId;
    float bestTotal = kUnreached;
    for (std::size_t s = 0; s < states; ++s) {
        const float finalWeight = machine.Final(static_cast<StateId>(s)).Value();
        const float total = distance[s] + finalWeight;
        if (finalWeight != kUnreached && total < bestTotal) {
            bestTotal = total;
            best = static_cast<StateId>(s);
        }
    }
    if (best == ::fst::kNoStateId)
        return std::nullopt;
    std::string bytes;
    // At most one step per state: a grammar with a reading-nothing cycle must not loop here.
    std::size_t steps = 0;
    for (StateId s = best; back[s].previous != ::fst::kNoStateId; s = back[s].previous) {
        if (++steps > states)
            return std::nullopt;
        if (back[s].label != 0)
            bytes.push_back(static_cast<char>(back[s].label));
    }
    std::reverse(bytes.begin(), bytes.end());
    if (bytes.empty())
        return std::nullopt;
    return text::fromUtf8Lossy(bytes);
}

} // namespace

std::optional<std::string> apply(const Grammar &grammar, std::string_view input) {
    makeOpenFstErrorsRecoverable();
    if (grammar.Start() == ::fst::kNoStateId)
        return std::nullopt;
    Grammar composed = composeWithText(grammar, input);
    ::fst::Connect(&composed);
    if (composed.Properties(::fst::kError, false) || composed.NumStates() == 0 ||
        composed.Start() == ::fst::kNoStateId)
        return std::nullopt;
    // Removal is a no-op without epsilon arcs, and the grammars compiled here have none; skip its cost.
    if (hasEpsilonArcs(composed)) {
        ::fst::RmEpsilon(&composed);
        if (composed.Properties(::fst::kError, false) || composed.Start() == ::fst::kNoStateId)
            return std::nullopt;
    }
    return cheapestOutput(composed);
}

} // namespace lexaro::fst::engine
