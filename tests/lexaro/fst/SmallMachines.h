#pragma once
// Hand-built machines for the grammar tests: states 0 to `states` - 1, start 0, the given final
// states (cost 0) and arcs, in the given order.
#include "lexaro/fst/compiler/Combinators.h"

#include <initializer_list>
#include <vector>

namespace lexaro::fst::testing {

inline compiler::Fst smallMachine(int states, std::initializer_list<int> finals,
                                  const std::vector<std::pair<int, ::fst::StdArc>> &arcs) {
    compiler::Fst f;
    for (int s = 0; s < states; ++s)
        f.AddState();
    f.SetStart(0);
    for (const int s : finals)
        f.SetFinal(s, ::fst::TropicalWeight::One());
    for (const auto &[from, arc] : arcs)
        f.AddArc(from, arc);
    return f;
}

} // namespace lexaro::fst::testing
