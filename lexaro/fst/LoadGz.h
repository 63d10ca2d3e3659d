#pragma once
// Loading one embedded grammar (OpenFst appears here only by declaration: its 1.7.9 headers need
// C++17, so the few files that use it whole are compiled as C++17): inflate the gzip member, then read the
// OpenFst vector binary inside with every count, state and label checked against the bytes.
#include <fst/fst-decl.h>

#include <optional>
#include <string>
#include <string_view>

namespace lexaro::fst {

using Grammar = ::fst::StdVectorFst;

// The whole member inflated, the gzip header checked; none when it does not inflate.
std::optional<std::string> inflate_member(std::string_view member);
// A vector FST with standard arcs and byte labels, arcs sorted by input label; none otherwise.
std::optional<Grammar> read_vector_binary(std::string_view bytes);

// Stops the process with "bundled grammar is valid gzip" or "bundled grammar is valid OpenFST
// binary": the members are part of the library, so a bad one is a broken build.
Grammar load_gz(std::string_view member);

} // namespace lexaro::fst
