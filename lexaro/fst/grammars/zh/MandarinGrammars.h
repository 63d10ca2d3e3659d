#pragma once
// The Mandarin classify and verbalize grammars: the joined classes over Mandarin numbers in Chinese
// characters (groups of 万, 亿 and 兆 below 10^16, 二 and never 两), read as the Mandarin front end
// reads the digits that reach it, and the Mandarin tables.
#include "lexaro/fst/compiler/classes/JoinedLanguage.h"
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::zh {

compiler::classes::JoinedLanguage mandarinDescription(const std::filesystem::path &tables);
LanguageGrammars buildMandarin(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::zh
