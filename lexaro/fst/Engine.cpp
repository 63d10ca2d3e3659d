#include "lexaro/fst/Engine.h"

#include "lexaro/Text.h"
#include "lexaro/fst/PostOrder.h"

#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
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
// byte. States are numbered in the order they are discovered. An arc of infinite cost is no road
// at all and is left out: epsilon removal would otherwise walk on from where it leads without a
// distance for it.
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
            if (it->weight != ::fst::TropicalWeight::Zero())
                composed.AddArc(s, Arc(0, it->olabel, it->weight, stateFor(position, it->nextstate)));
        if (position == input.size())
            continue;
        const int byte = static_cast<unsigned char>(input[position]);
        it = std::lower_bound(it, end, byte, [](const Arc &arc, int label) { return arc.ilabel < label; });
        for (; it != end && it->ilabel == byte; ++it)
            if (it->weight != ::fst::TropicalWeight::Zero())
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

// Whether a sum of costs along arcs that neither read nor write can leave the range of a float.
// Epsilon removal then meets an infinite distance on a road it still walks; costs this large are
// no grammar's, so such a machine gives no answer.
bool epsilonCostsCanOverflow(const Grammar &machine) {
    double total = 0.0;
    for (StateId s = 0; s < machine.NumStates(); ++s)
        for (::fst::ArcIterator<Grammar> arcs(machine, s); !arcs.Done(); arcs.Next())
            if (arcs.Value().ilabel == 0 && arcs.Value().olabel == 0)
                total += std::abs(static_cast<double>(arcs.Value().weight.Value()));
    return total >= static_cast<double>(std::numeric_limits<float>::max()) / 2;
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
    std::vector<std::pair<StateId, bool>> stack;
    std::vector<StateId> order;
    appendPostOrder(machine.Start(), marked, stack, order, [&](StateId state, auto push) {
        for (::fst::ArcIterator<Grammar> arcs(machine, state); !arcs.Done(); arcs.Next())
            push(arcs.Value().nextstate);
    });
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
// A state is only ever looked up from a state at its own position or the one before, so once no
// state waits at a position below some mark, the keys below it are dead: they are dropped whenever
// the table is rehashed, which keeps it as small as the few positions in flight (it stays in cache
// however long the text). A slot belongs to the current composition only when its stamp is the
// current one, so starting the next composition costs nothing.
class StateTable {
public:
    StateTable() {
        slots_.assign(kSmallest, Slot{0, 0, 0, 0});
        resize(kSmallest);
    }

    // Forgets every key.
    void clear() {
        used_ = 0;
        oldest_ = 0;
        // A table that a wide composition grew would make the next small one miss the cache.
        if (slots_.size() > kLargestKept) {
            slots_.assign(kSmallest, Slot{0, 0, 0, 0});
            spare_ = std::vector<Slot>();
            resize(kSmallest);
        }
        if (++stamp_ == 0) {
            for (Slot &slot : slots_)
                slot.stamp = 0;
            stamp_ = 1;
        }
    }

    // No key at a position below `position` will be looked up again.
    void forgetBelow(std::uint32_t position) { oldest_ = position; }

    // The id of (position, state), or `fresh` after recording it.
    std::int32_t findOrAdd(std::uint32_t position, StateId state, std::int32_t fresh) {
        std::size_t at = home(position, state);
        // A forgotten key never matches: its position is below any position asked for.
        while (slots_[at].stamp == stamp_) {
            if (slots_[at].position == position && slots_[at].state == state)
                return slots_[at].id;
            at = (at + 1) & mask_;
        }
        slots_[at] = {stamp_, position, static_cast<std::int32_t>(state), fresh};
        if (++used_ * 2 > slots_.size())
            rebuild();
        return fresh;
    }

private:
    struct Slot {
        std::uint32_t stamp;
        std::uint32_t position;
        std::int32_t state;
        std::int32_t id;
    };

    static constexpr std::size_t kSmallest = 16384;
    static constexpr std::size_t kLargestKept = std::size_t{1} << 17;

    void resize(std::size_t capacity) {
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1)
            --shift_;
    }

    std::size_t home(std::uint32_t position, StateId state) const {
        const std::uint64_t key = (std::uint64_t{position} << 32) ^ static_cast<std::uint32_t>(state);
        // Fibonacci hashing spreads the (position, state) grid over the table.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // Keeps the keys not yet forgotten, in a table at least eight times their number, so that many
    // keys come and go before the next rehash. The two tables take turns and keep their memory.
    void rebuild() {
        std::swap(slots_, spare_);
        const std::vector<Slot> &old = spare_;
        std::size_t kept = 0;
        for (const Slot &slot : old)
            kept += slot.stamp == stamp_ && slot.position >= oldest_ ? 1 : 0;
        std::size_t capacity = kSmallest;
        while (capacity < 8 * kept)
            capacity *= 2;
        slots_.assign(capacity, Slot{0, 0, 0, 0});
        resize(capacity);
        used_ = 0;
        for (const Slot &slot : old) {
            if (slot.stamp != stamp_ || slot.position < oldest_)
                continue;
            std::size_t at = home(slot.position, slot.state);
            while (slots_[at].stamp == stamp_)
                at = (at + 1) & mask_;
            slots_[at] = slot;
            ++used_;
        }
    }

    std::vector<Slot> slots_, spare_;
    std::uint32_t stamp_ = 1;
    std::uint32_t oldest_ = 0;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t used_ = 0;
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
    std::vector<std::uint32_t> waiting;                        // per text position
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

// A state left out because its grammar state cannot take the text's next byte can never reach a
// final state, nor can any state only it leads to. Every state that can is still found first from the
// same state through the same arc, so the states kept come in the same order, with the same arcs, as
// the living states of the whole composition.
void composeFlat(const Grammar &grammar, const ReadAhead *readAhead, std::string_view input,
                 Workspace &work) {
    FlatComposition &out = work.composed;
    out.finalWeight.clear();
    out.firstArc.clear();
    out.arcs.clear();
    out.readsAndWritesNothing = false;
    work.ids.clear();
    work.discovered.clear();
    // States discovered and not yet expanded, per position: the lowest position that still has one
    // is the lowest any later lookup can ask for.
    auto &waiting = work.waiting;
    waiting.assign(input.size() + 1, 0);
    std::uint32_t lowestWaiting = 0;
    auto stateFor = [&](std::size_t position, StateId q) {
        const auto fresh = static_cast<std::int32_t>(work.discovered.size());
        // A grammar state that one arc enters is reached at most once per position, through it.
        const std::int32_t id = readAhead != nullptr && readAhead->enteredOnce(q)
                                    ? fresh
                                    : work.ids.findOrAdd(static_cast<std::uint32_t>(position), q, fresh);
        if (id == fresh) {
            work.discovered.emplace_back(static_cast<std::uint32_t>(position), q);
            ++waiting[position];
        }
        return id;
    };
    auto worthBuilding = [&](std::size_t position, StateId q) {
        return readAhead == nullptr ||
               readAhead->canTake(q, position == input.size() ? ReadAhead::kEnd
                                                              : static_cast<unsigned char>(input[position]));
    };
    stateFor(0, grammar.Start());
    for (std::size_t head = 0; head < work.discovered.size(); ++head) {
        const auto [position, q] = work.discovered[head];
        // This state looks up its own position and the next one; nothing below both it and every
        // waiting state is asked for again.
        --waiting[position];
        if (lowestWaiting < position && waiting[lowestWaiting] == 0) {
            while (lowestWaiting < position && waiting[lowestWaiting] == 0)
                ++lowestWaiting;
            work.ids.forgetBelow(lowestWaiting);
        }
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
            if (!worthBuilding(position, it->nextstate))
                continue;
            if (it->olabel == 0)
                out.readsAndWritesNothing = true;
            out.arcs.push_back({stateFor(position, it->nextstate), it->olabel, it->weight.Value()});
        }
        if (position == input.size())
            continue;
        const int byte = static_cast<unsigned char>(input[position]);
        it = std::lower_bound(it, end, byte, [](const Arc &arc, int label) { return arc.ilabel < label; });
        for (; it != end && it->ilabel == byte; ++it)
            if (worthBuilding(position + 1, it->nextstate))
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
    auto &order = work.order;
    order.clear();
    appendPostOrder<std::int32_t>(0, marked, work.stack, order, [&](std::int32_t state, auto push) {
        for (std::uint32_t a = machine.firstArc[state]; a < machine.firstArc[state + 1]; ++a)
            if (alive[static_cast<std::size_t>(machine.arcs[a].next)])
                push(machine.arcs[a].next);
    });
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
        if (hasNegativeEpsilonLoop(composed) || epsilonCostsCanOverflow(composed))
            return std::nullopt;
        ::fst::RmEpsilon(&composed);
        if (composed.Properties(::fst::kError, false) || composed.Start() == ::fst::kNoStateId)
            return std::nullopt;
    }
    return cheapestOutput(composed);
}

std::optional<std::string> apply(const Grammar &grammar, std::string_view input) {
    return apply(grammar, nullptr, input);
}

std::optional<std::string> apply(const Grammar &grammar, const ReadAhead *readAhead, std::string_view input) {
    if (grammar.Start() == ::fst::kNoStateId)
        return std::nullopt;
    thread_local Workspace work;
    composeFlat(grammar, readAhead, input, work);
    // Epsilon removal reshapes the machine; that case keeps the plain form. Arcs left out by the
    // read-ahead lead nowhere, so they cannot decide it: that form trims them as well.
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
