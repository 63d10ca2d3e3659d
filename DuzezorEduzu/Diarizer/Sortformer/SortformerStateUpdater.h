#pragma once
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStreamingState.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"
#include "DuzezorEduzu/Diarizer/Sortformer/StreamingUpdateResult.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

// After each model run: splits the probabilities into confirmed and tentative frames, moves the
// chunk's core frames into the FIFO, the oldest FIFO frames into the speaker cache, keeps the silence
// profile, and compresses the cache when it overflows. Stateless: everything lives in the state.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    const SortformerConfig &config() const { return config_; }

    // `chunk` holds the embeddings of the whole chunk window (left context first); `preds` the
    // probabilities of the cache frames, the FIFO frames and the window frames, in that order.
    // Throws SortformerError (insufficientPredsLength, insufficientChunkLength) before changing
    // anything, and std::invalid_argument for negative context counts.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState &state, std::span<const float> chunk,
                                          std::span<const float> preds, int leftContext,
                                          int rightContext) const;

    static std::vector<float> applySigmoid(std::span<const float> logits);

    void updateSilenceProfile(SortformerStreamingState &state, std::span<const float> embeddings,
                              std::span<const float> preds, int frameCount) const;
    void compressSpkcache(SortformerStreamingState &state) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, int frameCount) const;
    void disableLowScores(std::span<const float> preds, std::span<float> scores, int frameCount,
                          int minPos) const;
    void boostTopKScores(std::span<float> scores, int frameCount, int k, float boost) const;
    SpeakerCacheCompression::TopK getTopKIndices(std::span<const float> scores, int frameCount, int k) const;

private:
    AppLogger logger_;
    SortformerConfig config_;
    SpeakerCacheCompression compression_;
};

} // namespace DuzezorEduzu
