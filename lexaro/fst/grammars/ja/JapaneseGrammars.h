#pragma once
// The Japanese classify and verbalize grammars: the joined classes over Japanese numbers in hiragana
// (まん and おく up to nine digits, longer runs digit by digit), read as the Japanese front end reads
// the digits that reach it, with the sound changes counters bring, and the Japanese tables.
#include "lexaro/fst/compiler/classes/JoinedLanguage.h"
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::ja {

compiler::classes::JoinedLanguage japaneseDescription(const std::filesystem::path &tables);
LanguageGrammars buildJapanese(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::ja
