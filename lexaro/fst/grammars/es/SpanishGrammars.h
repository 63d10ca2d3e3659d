#pragma once
// The Spanish classify and verbalize grammars: the shared classes over the Spanish integer grammar
// (long scale, up to 10^15), ordinal rule and tables.
#include "lexaro/fst/compiler/classes/LanguageDescription.h"
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::es {

compiler::classes::LanguageDescription spanishDescription(const std::filesystem::path &tables);
LanguageGrammars buildSpanish(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::es
