#pragma once
#include <string>
#include <string_view>

// Unicode questions the chunk merge asks of vocabulary pieces and words (UTF-8; ill-formed bytes count
// as U+FFFD). Case mapping is ICU's root locale, so no user locale changes a merge.
namespace DuzezorEduzu::ChunkPieceText {

// The piece opens a word: it starts with the word-start marker U+2581 or a space.
bool startsWord(std::string_view piece);
// The piece without its leading word-start marker or space, if it has one.
std::string_view withoutWordStart(std::string_view piece);
// Non-empty and made only of punctuation (P*) and symbols (S*).
bool isPunctuationOrSymbolOnly(std::string_view piece);
// Full lower-casing, not tied to a locale.
std::string lowercased(std::string_view text);
// Canonical composition (NFC), so canonically equivalent texts compare equal.
std::string composed(std::string_view text);
// The text with punctuation (P*) and white space trimmed from both ends.
std::string_view trimmingPunctuationAndWhitespace(std::string_view text);
// The first character is a letter (L*).
bool startsWithLetter(std::string_view text);

} // namespace DuzezorEduzu::ChunkPieceText
