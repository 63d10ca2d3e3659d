#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <filesystem>
#include <string>

namespace DuzezorEduzu {

// A lexicon cache file in memory: word to phoneme string, plus the words with an aspirated h.
// Pure data; the front ends decide how to consult it. Keys compare under canonical equivalence
// and are otherwise kept as the file spells them (no case folding, no trimming).
struct KokoroAneLexicon {
    CanonicalStringMap<std::string> lower;
    CanonicalStringMap<std::string> caseSensitive;
    CanonicalStringSet hAspireWords;

    KokoroAneLexicon() = default;
    KokoroAneLexicon(CanonicalStringMap<std::string> lower, CanonicalStringMap<std::string> caseSensitive,
                     CanonicalStringSet hAspireWords);

    // Loads a lexicon cache file all or nothing; any failure is
    // KokoroAneError::inputProcessingFailed("Failed to load lexicon cache <file name>: <reason>").
    static KokoroAneLexicon load(const std::filesystem::path &file);

    // The shared empty lexicon, built once.
    static const KokoroAneLexicon &empty();
};

} // namespace DuzezorEduzu
