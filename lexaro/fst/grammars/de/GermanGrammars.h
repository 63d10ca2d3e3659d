#pragma once
// The German classify and verbalize grammars: the shared classes over the German numbers and tables,
// with German ordinals, dates, times and telephone numbers.
#include "lexaro/fst/compiler/classes/LanguageDescription.h"
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::de {

LanguageGrammars buildGerman(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::de
