#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// Corrects a recognised transcript with the user's vocabulary. So far: the text tools every comparison
// shares.
class VocabularyRescorer {
public:
    // Half-open byte offsets into a UTF-8 text.
    using UTF8Range = std::pair<std::size_t, std::size_t>;

    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm &) const = default;
    };

    // Lower-cased; letters, marks, digits, "'" and "-" kept; runs of spaces, tabs and line feeds as one
    // space; everything else dropped; trimmed.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 - edit distance / longer length, over lower-cased user-perceived characters; 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    // The canonical text, then each alias, normalised; empty and repeated forms left out.
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string> &aliases);
    // The text between two byte offsets, or nothing when either falls outside the text or inside a
    // user-perceived character.
    static std::optional<std::string> substring(std::string_view text, UTF8Range utf8Range);
    // One range per word when the words fit the text in exactly one way (in order, literally, with only
    // characters that are neither letters nor numbers around and between them); the wrappers and trailing
    // punctuation of each word are left out of its range. Nothing for every word otherwise.
    static std::vector<std::optional<UTF8Range>>
    alignBaseWordsToUTF8Ranges(std::string_view baseText, const std::vector<std::string> &baseWords);

private:
    friend struct VocabularyRescorerTextInternals;

    // The word at `range` without its quotation wrappers and trailing sentence punctuation, when what is
    // left begins and ends with a lexical character.
    static std::optional<UTF8Range> lexicalUTF8Range(UTF8Range range, std::string_view text);
    static bool isSafeLexicalBoundary(std::string_view character);
};

} // namespace DuzezorEduzu
