#pragma once
// The grammars of each language, as the generator compiles them. Every language starts with the
// name fallback alone; a language's own sources (and TSV tables) live in its folder here.
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lexaro::fst::grammars {

struct LanguageGrammars {
    std::string code;
    compiler::Fst classify;
    compiler::Fst verbalize;
    std::optional<compiler::Fst> post; // English and Hindi only
};

// `sources` is this folder, where the languages find their tables.
std::vector<LanguageGrammars> buildLanguages(const std::filesystem::path &sources);

} // namespace lexaro::fst::grammars
