#pragma once
// A grammar as stored in the library: the OpenFst vector binary (version 2, standard arcs, no symbol
// tables) wrapped in one gzip member named after the grammar.
#include "lexaro/fst/compiler/Combinators.h"

#include <string>
#include <string_view>

namespace lexaro::fst::compiler {

std::string vectorBinary(const Fst &f);
// Level 6 deflate, FNAME `name`, a fixed modification time so builds are reproducible, OS 3.
std::string gzipMember(std::string_view name, std::string_view bytes);

} // namespace lexaro::fst::compiler
