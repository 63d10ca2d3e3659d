#pragma once

namespace DuzezorEduzu {

// How the streaming Sortformer-family diarizers score frames for their speaker cache: the silence
// threshold, the prediction-score floor, the bonus for the latest frames and the shares of each
// speaker's slots kept for strong, weak and positive frames.
struct SpeakerCacheScoring {
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
};

} // namespace DuzezorEduzu
