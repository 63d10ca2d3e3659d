#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu::PhonemeChunker {

// Splits a text into trimmed, non-empty pieces of at most `maxLength` units, cutting after the
// last whitespace or boundary mark of each window where there is one. Units are Unicode scalars
// when `countsUnicodeScalars`, else user-perceived characters. `boundaryPunctuation` holds
// characters as UTF-8. Throws std::invalid_argument when `maxLength` is below 1.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string> &boundaryPunctuation, bool countsUnicodeScalars);

// , . ; : ! ? … —
const std::set<std::string> &defaultBoundaryPunctuation();

} // namespace DuzezorEduzu::PhonemeChunker
