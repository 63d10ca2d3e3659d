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

// ---------------------------------------------------------------------------------------------
// The plain form: the composition as an OpenFst machine, trimmed, epsilons removed, then the
// cheapest path. Kept as the reference of the fast form and for grammars with arcs that neither
// read nor write.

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

// Whether arcs that neither read nor write can run round a loop through a negative weight: such a
// loop has no cheapest way round, and epsilon removal would go round it for ever. Arcs inside one
// strongly connected part of the epsilon-only machine lie on a loop.
bool hasNegativeEpsilonLoop(const Grammar &machine) {
    Grammar epsilons;
    epsilons.AddStates(static_cast<std::size_t>(machine.NumStates()));
    epsilons.SetStart(machine.Start());
    bool negative = false;
    for (StateId s = 0; s < machine.NumStates(); ++s)
        for (::fst::ArcIterator<Grammar> arcs(machine, s); !arcs.Done(); arcs.Next()) {
            const Arc &arc = arcs.Value();
            if (arc.ilabel == 0 && arc.olabel == 0) {
                epsilons.AddArc(s, arc);
                negative = negative || arc.weight.Value() < 0.0f;
            }
        }
    if (!negative)
        return false;
    std::vector<StateId> component;
    std::uint64_t properties = 0;
    ::fst::SccVisitor<Arc> visitor(&component, nullptr, nullptr, &properties);
    ::fst::DfsVisit(epsilons, &visitor);
    for (StateId s = 0; s < epsilons.NumStates(); ++s)
        for (::fst::ArcIterator<Grammar> arcs(epsilons, s); !arcs.Done(); arcs.Next())
            if (arcs.Value().weight.Value() < 0.0f && component[s] == component[arcs.Value().nextstate])
                return true;
    return false;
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

// The bytes along the back pointers from `best`, or none when they write nothing or loop.
std::optional<std::string> outputEndingAt(const std::vector<BackPointer> &back, StateId best) {
    std::string bytes;
    // At most one step per state: a grammar with a reading-nothing cycle must not loop here.
    std::size_t steps = 0;
    for (StateId s = best; back[s].previous != ::fst::kNoStateId; s = back[s].previous) {
        if (++steps > back.size())
            return std::nullopt;
        if (back[s].label != 0)
            bytes.push_back(static_cast<char>(back[s].label));
    }
    std::reverse(bytes.begin(), bytes.end());
    if (bytes.empty())
        return std::nullopt;
    return text::fromUtf8Lossy(bytes);
}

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
    return outputEndingAt(back, best);
}

// ---------------------------------------------------------------------------------------------
// The fast form: the same composition, in the same discovery order, held in flat arrays. Trimming
// keeps the survivors' relative order and arc order, so the search below visits exactly what the
// plain form visits after Connect, and ties fall the same way.

// (text position, grammar state) to the composed state, open addressing over a power-of-two table.
// A slot belongs to the current composition only when its stamp is the current one, so starting the
// next composition costs nothing and the table keeps the size it grew to.
class StateTable {
public:
    static constexpr std::int32_t kAbsent = -1;

    StateTable() { rebuild(1024); }

    // Forgets every key.
    void clear() {
        size_ = 0;
        if (++stamp_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            stamp_ = 1;
        }
    }

    // The id of `key`, or `fresh` after recording it.
    std::int32_t findOrAdd(std::uint64_t key, std::int32_t fresh) {
        std::size_t slot = home(key);
        while (stamps_[slot] == stamp_) {
            if (keys_[slot] == key)
                return values_[slot];
            slot = (slot + 1) & mask_;
        }
        keys_[slot] = key;
        values_[slot] = fresh;
        stamps_[slot] = stamp_;
        if (++size_ * 2 > keys_.size())
            rebuild(keys_.size() * 2);
        return fresh;
    }

private:
    std::size_t home(std::uint64_t key) const {
        // Fibonacci hashing spreads the (position, state) grid over the table.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void rebuild(std::size_t capacity) {
        std::vector<std::uint64_t> oldKeys = std::move(keys_);
        std::vector<std::int32_t> oldValues = std::move(values_);
        std::vector<std::uint32_t> oldStamps = std::move(stamps_);
        keys_.assign(capacity, 0);
        values_.assign(capacity, kAbsent);
        stamps_.assign(capacity, 0u);
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1)
            --shift_;
        for (std::size_t i = 0; i < oldKeys.size(); ++i) {
            if (oldStamps[i] != stamp_)
                continue;
            std::size_t slot = home(oldKeys[i]);
            while (stamps_[slot] == stamp_)
                slot = (slot + 1) & mask_;
            keys_[slot] = oldKeys[i];
            values_[slot] = oldValues[i];
            stamps_[slot] = stamp_;
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<std::int32_t> values_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 1;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t size_ = 0;
};

struct FlatArc {
    std::int32_t next;
    std::int32_t olabel;
    float weight;
};

struct FlatComposition {
    std::vector<float> finalWeight;         // per state; infinity when not final
    std::vector<std::uint32_t> firstArc;    // per state, plus one past the last arc
    std::vector<FlatArc> arcs;
    bool readsAndWritesNothing = false;     // some arc is epsilon on both sides
};

// The arrays of one run, kept per thread: a sentence composes hundreds of thousands of states, and
// fresh arrays for every run (allocated, faulted in, zeroed, rehashed while they grow) cost more
// than the search itself. Every run overwrites what it reads.
struct Workspace {
    StateTable ids;
    std::vector<std::pair<std::uint32_t, StateId>> discovered; // (text position, grammar state)
    FlatComposition composed;
    // The reverse arcs of the trimming pass.
    std::vector<std::uint32_t> firstIncoming, fill;
    std::vector<std::int32_t> sources, pending;
    std::vector<bool> alive, marked;
    // The search.
    std::vector<std::pair<std::int32_t, bool>> stack;
    std::vector<std::int32_t> order;
    std::vector<float> distance;
    std::vector<BackPointer> back;
};

// A million states hold about a hundred megabytes of arrays; sentences stay far below.
constexpr std::size_t kLargestKeptComposition = std::size_t{1} << 20;

void composeFlat(const Grammar &grammar, std::string_view input, Workspace &work) {
    FlatComposition &out = work.composed;
    out.finalWeight.clear();
    out.firstArc.clear();
    out.arcs.clear();
    out.readsAndWritesNothing = false;
    work.ids.clear();
    work.discovered.clear();
    const auto grammarStates = static_cast<std::uint64_t>(grammar.NumStates());
    auto stateFor = [&](std::size_t position, StateId q) {
        const auto fresh = static_cast<std::int32_t>(work.discovered.size());
        const std::int32_t id =
            work.ids.findOrAdd(position * grammarStates + static_cast<std::uint64_t>(q), fresh);
        if (id == fresh)
            work.discovered.emplace_back(static_cast<std::uint32_t>(position), q);
        return id;
    };
    stateFor(0, grammar.Start());
    for (std::size_t head = 0; head < work.discovered.size(); ++head) {
        const auto [position, q] = work.discovered[head];
        out.firstArc.push_back(static_cast<std::uint32_t>(out.arcs.size()));
        // Only states at the end of the text can be final; most states are not there.
        float finalWeight = kUnreached;
        if (position == input.size()) {
            const auto weight = grammar.Final(q);
            if (weight != ::fst::TropicalWeight::Zero())
                finalWeight = weight.Value();
        }
        out.finalWeight.push_back(finalWeight);
        ::fst::ArcIteratorData<Arc> arcs;
        grammar.InitArcIterator(q, &arcs);
        const Arc *end = arcs.arcs + arcs.narcs;
        const Arc *it = arcs.arcs;
        for (; it != end && it->ilabel == 0; ++it) {
            if (it->olabel == 0)
                out.readsAndWritesNothing = true;
            out.arcs.push_back({stateFor(position, it->nextstate), it->olabel, it->weight.Value()});
        }
        if (position == input.size())
            continue;
        const int byte = static_cast<unsigned char>(input[position]);
        it = std::lower_bound(it, end, byte, [](const Arc &arc, int label) { return arc.ilabel < label; });
        for (; it != end && it->ilabel == byte; ++it)
            out.arcs.push_back({stateFor(position + 1, it->nextstate), it->olabel, it->weight.Value()});
    }
    out.firstArc.push_back(static_cast<std::uint32_t>(out.arcs.size()));
}

// Marks in work.alive the states from which a final state can be reached.
void markCoaccessible(Workspace &work) {
    const FlatComposition &machine = work.composed;
    const std::size_t states = machine.finalWeight.size();
    auto &firstIncoming = work.firstIncoming;
    firstIncoming.assign(states + 1, 0);
    for (const FlatArc &arc : machine.arcs)
        ++firstIncoming[static_cast<std::size_t>(arc.next) + 1];
    for (std::size_t s = 0; s < states; ++s)
        firstIncoming[s + 1] += firstIncoming[s];
    auto &sources = work.sources;
    sources.resize(machine.arcs.size());
    work.fill.assign(firstIncoming.begin(), firstIncoming.end() - 1);
    for (std::size_t s = 0; s < states; ++s)
        for (std::uint32_t a = machine.firstArc[s]; a < machine.firstArc[s + 1]; ++a)
            sources[work.fill[static_cast<std::size_t>(machine.arcs[a].next)]++] = static_cast<std::int32_t>(s);
    auto &alive = work.alive;
    alive.assign(states, false);
    auto &pending = work.pending;
    pending.clear();
    for (std::size_t s = 0; s < states; ++s)
        if (machine.finalWeight[s] != kUnreached) {
            alive[s] = true;
            pending.push_back(static_cast<std::int32_t>(s));
        }
    while (!pending.empty()) {
        const auto s = static_cast<std::size_t>(pending.back());
        pending.pop_back();
        for (std::uint32_t i = firstIncoming[s]; i < firstIncoming[s + 1]; ++i)
            if (!alive[static_cast<std::size_t>(sources[i])]) {
                alive[static_cast<std::size_t>(sources[i])] = true;
                pending.push_back(sources[i]);
            }
    }
}

std::optional<std::string> cheapestFlatOutput(Workspace &work) {
    const FlatComposition &machine = work.composed;
    const std::vector<bool> &alive = work.alive;
    const std::size_t states = machine.finalWeight.size();
    // Reverse post-order of the living states, depth first from the start.
    auto &marked = work.marked;
    marked.assign(states, false);
    auto &stack = work.stack;
    stack.assign(1, {0, false});
    auto &order = work.order;
    order.clear();
    while (!stack.empty()) {
        const auto [state, finished] = stack.back();
        stack.pop_back();
        if (finished) {
            order.push_back(state);
            continue;
        }
        if (marked[static_cast<std::size_t>(state)])
            continue;
        marked[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, true);
        for (std::uint32_t a = machine.firstArc[state]; a < machine.firstArc[state + 1]; ++a) {
            const auto next = static_cast<std::size_t>(machine.arcs[a].next);
            if (alive[next] && !marked[next])
                stack.emplace_back(machine.arcs[a].next, false);
        }
    }
    std::reverse(order.begin(), order.end());

    auto &distance = work.distance;
    distance.assign(states, kUnreached);
    auto &back = work.back;
    back.assign(states, BackPointer{});
    distance[0] = 0.0f;
    for (const std::int32_t u : order) {
        if (distance[static_cast<std::size_t>(u)] == kUnreached)
            continue;
        for (std::uint32_t a = machine.firstArc[u]; a < machine.firstArc[u + 1]; ++a) {
            const FlatArc &arc = machine.arcs[a];
            const auto next = static_cast<std::size_t>(arc.next);
            if (!alive[next])
                continue;
            const float through = distance[static_cast<std::size_t>(u)] + arc.weight;
            if (through < distance[next]) {
                distance[next] = through;
                back[next] = {u, arc.olabel};
            }
        }
    }
    StateId best = ::fst::kNoStateId;
    float bestTotal = kUnreached;
    for (std::size_t s = 0; s < states; ++s) {
        const float finalWeight = machine.finalWeight[s];
        const float total = distance[s] + finalWeight;
        if (alive[s] && finalWeight != kUnreached && total < bestTotal) {
            bestTotal = total;
            best = static_cast<StateId>(s);
        }
    }
    if (best == ::fst::kNoStateId)
        return std::nullopt;
    return outputEndingAt(back, best);
}

} // namespace

std::optional<std::string> applyByOpenFstComposition(const Grammar &grammar, std::string_view input) {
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
        if (hasNegativeEpsilonLoop(composed))
            return std::nullopt;
        ::fst::RmEpsilon(&composed);
        if (composed.Properties(::fst::kError, false) || composed.Start() == ::fst::kNoStateId)
            return std::nullopt;
    }
    return cheapestOutput(composed);
}

std::optional<std::string> apply(const Grammar &grammar, std::string_view input) {
    if (grammar.Start() == ::fst::kNoStateId)
        return std::nullopt;
    thread_local Workspace work;
    composeFlat(grammar, input, work);
    // Epsilon removal reshapes the machine; that case keeps the plain form.
    if (work.composed.readsAndWritesNothing)
        return applyByOpenFstComposition(grammar, input);
    markCoaccessible(work);
    std::optional<std::string> output;
    if (work.alive[0])
        output = cheapestFlatOutput(work);
    // The arrays of an unusually long text are given back instead of being held by the thread.
    if (work.discovered.size() > kLargestKeptComposition)
        work = Workspace{};
    return output;
}

} // namespace lexaro::fst::engine
