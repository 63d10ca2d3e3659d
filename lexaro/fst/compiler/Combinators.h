#pragma once
// Building blocks of the grammars compiled at build time. Labels are the bytes of UTF-8 text
// (1 to 255, 0 is epsilon), there are no symbol tables, and every weight is a tropical cost.
#include <fst/vector-fst.h>

#include <string_view>
#include <vector>

namespace lexaro::fst::compiler {

using Fst = ::fst::StdVectorFst;

// Weight conventions: most arcs cost nothing, small negative costs rank alternatives, 100 penalises.
inline constexpr float kPrefer = -0.0001f;
inline constexpr float kPreferStrongly = -0.01f;
inline constexpr float kPenalty = 100.0f;

// Reads `s` and writes it back.
Fst accept(std::string_view s);
// Reads nothing and writes `s`.
Fst insert(std::string_view s);
// Reads `s` and writes nothing.
Fst remove(std::string_view s);
// Reads `in` and writes `out`.
Fst cross(std::string_view in, std::string_view out);
// Reads what `a` reads and writes nothing, or reads nothing and writes what `a` writes.
Fst erase(const Fst &a);
Fst emit(const Fst &a);

Fst unite(const std::vector<Fst> &parts);
Fst concat(const std::vector<Fst> &parts);
Fst closure(const Fst &a);
Fst plus(const Fst &a);
Fst optional(const Fst &a);
// Adds `cost` to every path of `a`.
Fst weighted(const Fst &a, float cost);
Fst compose(const Fst &a, const Fst &b);
// The acceptor `a` without the strings `b` accepts (`b` unweighted).
Fst difference(const Fst &a, const Fst &b);
Fst invert(const Fst &a);
Fst projectInput(const Fst &a);
Fst projectOutput(const Fst &a);

// One UTF-8 character out of `characters`, read and written back.
Fst charClass(std::string_view characters);
// Any single byte except those in `excluded`, read and written back.
Fst sigma(std::string_view excluded = {});

// Every byte is kept unless a rewrite of `rewrites` applies; give the rewrites a preference so the
// cheapest path takes them.
Fst wholeTextRewrite(const Fst &rewrites);

// Epsilon removal, then encoded determinisation and minimisation where `determinize` allows it;
// the arcs end sorted by input label.
Fst optimize(const Fst &a, bool determinize = true);

} // namespace lexaro::fst::compiler
