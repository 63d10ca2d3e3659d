#pragma once
#include <optional>
#include <vector>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

namespace DuzezorEduzu {

// What the streaming Sortformer model remembers between chunks: a compressed speaker cache of older
// frame embeddings, a FIFO of recent ones, their speaker probabilities, and the mean embedding of
// the frames judged silent so far. Arrays are frame-major.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds; // absent until the cache first overflows
    std::vector<float> fifo;
    int fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int silenceFrameCount = 0;

    // Empty cache and FIFO with room reserved for a steady state that never reallocates.
    explicit SortformerStreamingState(const SortformerConfig &config);

    // Releases everything, the silence mean included; the state is then only fit to be replaced.
    void cleanup();
};

} // namespace DuzezorEduzu
