#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// Prepares chunks of text for the text encoder: normalisation, language tags, and one id per Unicode
// scalar through the table of unicode_indexer.json (entry c is the id of scalar c).
struct Supertonic3UnicodeProcessor {
    struct Encoded {
        std::vector<std::vector<int64_t>> ids;             // n rows of textTFixed ids
        std::vector<std::vector<std::vector<float>>> mask; // n x 1 x textTFixed
    };

    std::vector<int64_t> indexer;

    // One language per text, same count. Throws Supertonic3Error::unsupportedLanguage for the first
    // text whose language is not offered, before any later text is looked at.
    Encoded encode(const std::vector<std::string> &texts, const std::vector<std::string> &languages) const;

    // The normalised text wrapped in "<lang>" … "</lang>".
    static std::string preprocess(std::string_view text, std::string_view lang);
    // Per length L, one row of maxLen floats: min(L, maxLen) ones, then zeros.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<int> &lengths, int maxLen);

    // preprocess as scalars, which is what encoding reads.
    static std::u32string preprocessedScalars(std::string_view text, std::string_view lang);
};

} // namespace DuzezorEduzu
