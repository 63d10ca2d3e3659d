#pragma once

namespace DuzezorEduzu {

// The online diarizer's settings (seconds, frames and a speaker-distance threshold).
struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;
    int numClusters = -1;
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    // One shared value holding the defaults above, made on first use.
    static const DiarizerConfig &defaultConfig();

    friend bool operator==(const DiarizerConfig &, const DiarizerConfig &) = default;
};

} // namespace DuzezorEduzu
