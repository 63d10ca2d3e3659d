#pragma once

namespace DuzezorEduzu {

// Whether the embedding stage may reuse a local speaker's last embedding when its new mask is
// close to the old one (cosine similarity at least `threshold`).
struct EmbeddingSkipStrategy {
    enum class Case { none, maskSimilarity };

    Case kind = Case::none;
    float threshold = 0; // maskSimilarity only

    static EmbeddingSkipStrategy none() { return {}; }
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Case::maskSimilarity, threshold}; }

    friend bool operator==(const EmbeddingSkipStrategy &, const EmbeddingSkipStrategy &) = default;
};

} // namespace DuzezorEduzu
