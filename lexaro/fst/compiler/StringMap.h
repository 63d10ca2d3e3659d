#pragma once
// String maps: a table of (written, spoken) pairs becomes a machine that reads any one left side and
// writes its right side. Tables are TSV files kept next to each language's grammar sources.
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst::compiler {

using StringPairs = std::vector<std::pair<std::string, std::string>>;

Fst stringMap(const StringPairs &pairs);

// One pair per line, left and right separated by a tab; a line without a tab maps to itself. Empty
// lines are skipped. A missing file or a line with more than one tab fails with the file and line.
StringPairs readTsvTable(const std::filesystem::path &file);

} // namespace lexaro::fst::compiler
