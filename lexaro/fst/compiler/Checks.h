#pragma once
// The properties every written grammar must have; the runner relies on both.
#include "lexaro/fst/compiler/Combinators.h"

#include <string_view>

namespace lexaro::fst::compiler {

bool arcsSortedByInput(const Fst &f);
// A cycle made only of arcs that read nothing would make the composition with a text cyclic.
bool hasInputEpsilonCycle(const Fst &f);

// Throws, naming the grammar, when a check fails or the machine has no start state.
void checkGrammar(std::string_view name, const Fst &f);

} // namespace lexaro::fst::compiler
