#include "lexaro/fst/compiler/Checks.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst::compiler {

bool arcsSortedByInput(const Fst &f) {
    for (::fst::StateIterator<Fst> states(f); !states.Done(); states.Next()) {
        int previous = 0;
        for (::fst::ArcIterator<Fst> arcs(f, states.Value()); !arcs.Done(); arcs.Next()) {
            if (arcs.Value().ilabel < previous)
                return false;
            previous = arcs.Value().ilabel;
        }
    }
    return true;
}

bool hasInputEpsilonCycle(const Fst &f) {
    enum class Mark : unsigned char { unseen, onPath, done };
    std::vector<Mark> marks(static_cast<std::size_t>(f.NumStates()), Mark::unseen);
    // Depth-first over input-epsilon arcs only; a back edge to a state on the path closes a cycle.
    for (int root = 0; root < f.NumStates(); ++root) {
        if (marks[root] != Mark::unseen)
            continue;
        std::vector<std::pair<int, std::size_t>> path{{root, 0}};
        marks[root] = Mark::onPath;
        while (!path.empty()) {
            auto &[state, nextArc] = path.back();
            ::fst::ArcIterator<Fst> arcs(f, state);
            arcs.Seek(nextArc);
            if (arcs.Done()) {
                marks[state] = Mark::done;
                path.pop_back();
                continue;
            }
            ++nextArc;
            const auto &arc = arcs.Value();
            if (arc.ilabel != 0)
                continue;
            if (marks[arc.nextstate] == Mark::onPath)
                return true;
            if (marks[arc.nextstate] == Mark::unseen) {
                marks[arc.nextstate] = Mark::onPath;
                path.emplace_back(arc.nextstate, 0);
            }
        }
    }
    return false;
}

void checkGrammar(std::string_view name, const Fst &f) {
    const std::string what(name);
    if (f.Start() == ::fst::kNoStateId)
        throw std::runtime_error("grammar " + what + " has no start state");
    if (!arcsSortedByInput(f))
        throw std::runtime_error("grammar " + what + " has arcs not sorted by input label");
    if (hasInputEpsilonCycle(f))
        throw std::runtime_error("grammar " + what + " has a cycle of input-epsilon arcs");
}

} // namespace lexaro::fst::compiler
