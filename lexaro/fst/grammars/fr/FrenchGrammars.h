#pragma once
// The French classify and verbalize grammars: the shared classes over the French integer grammar
// (long scale, up to 10^15), ordinal rule and tables. Number words are joined by blanks, never by
// hyphens, since the speech front end looks a hyphenated word up whole.
#include "lexaro/fst/compiler/classes/LanguageDescription.h"
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::fr {

compiler::classes::LanguageDescription frenchDescription(const std::filesystem::path &tables);
LanguageGrammars buildFrench(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::fr
