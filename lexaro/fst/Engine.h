#pragma once
// The grammar runner: the cheapest way in which a grammar reads a whole text, and what it writes.
#include "lexaro/fst/LoadGz.h"
#include "lexaro/fst/ReadAhead.h"

#include <optional>
#include <string>
#include <string_view>

namespace lexaro::fst::engine {

// None when the grammar cannot read `input`, when its best reading writes nothing, or when arcs
// that neither read nor write loop through a negative weight (no reading is cheapest). The grammar is
// only read, never handed to code that could touch its cached properties.
std::optional<std::string> apply(const Grammar &grammar, std::string_view input);
// The same answer, building only the states of the composition that can still take the text's next
// byte: `readAhead` must have been built from `grammar` (null builds every state, as above).
std::optional<std::string> apply(const Grammar &grammar, const ReadAhead *readAhead, std::string_view input);

// The same answer through OpenFst's own machine, trimming and epsilon removal: the reference of
// `apply`, which also falls back to it for grammars with arcs that neither read nor write.
std::optional<std::string> applyByOpenFstComposition(const Grammar &grammar, std::string_view input);

} // namespace lexaro::fst::engine
