#pragma once
#include <span>
#include <vector>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

namespace DuzezorEduzu {

// Shrinks an overflowing speaker cache back to its capacity: for every speaker it keeps the frames
// that represent that speaker best (high own probability, others absent, recent frames favoured),
// then a few slots holding a silence embedding. The result is grouped by speaker, each group in
// time order, and unused slots come last holding the silence embedding.
// Arrays are frame-major: speaker s of frame t at t * numSpeakers + s, embeddings D values per frame.
class SpeakerCacheCompression {
public:
    // How the absence of a speaker is scored: log(1 - min(p, 1 - θ)), or log(max(1 - p, θ)) with
    // 1 - p formed first. The two agree for probabilities in [0, 1].
    enum class AbsenceTerm { clippedProbability, clippedComplement };
    // Whether the bonus for frames beyond the capacity is added whatever its sign and to every score,
    // or only when positive and only to scores that are not -infinity.
    enum class RecencyBonus { always, positiveToFiniteScores };

    struct Settings {
        int numSpeakers = 0;
        int embeddingDims = 0;
        int cacheCapacity = 0;           // frames kept, silence slots included
        int silenceFramesPerSpeaker = 0; // slots per speaker always given to the silence embedding
        float predScoreThreshold = 0.25f;
        float scoresBoostLatest = 0.0f;
        float strongBoostRate = 0.0f;
        float weakBoostRate = 0.0f;
        float minPosScoresRate = 0.0f;
        int maxIndex = 99999;
        AbsenceTerm absenceTerm = AbsenceTerm::clippedProbability;
        RecencyBonus recencyBonus = RecencyBonus::always;
    };

    struct Quota {
        int perSpeaker = 0;
        int strong = 0;
        int weak = 0;
        int minPos = 0;
    };

    struct TopK {
        std::vector<int> indices;
        std::vector<bool> disabled;
    };

    struct Cache {
        std::vector<float> embeddings;    // cacheCapacity x embeddingDims
        std::vector<float> probabilities; // cacheCapacity x numSpeakers
    };

    explicit SpeakerCacheCompression(Settings settings);
    // The Sortformer cache: its configuration's capacity, quotas and thresholds, the first scoring forms.
    static Settings sortformerSettings(const SortformerConfig &config);

    const Settings &settings() const { return settings_; }
    Quota quota() const;

    // `frameCount` frames of embeddings and probabilities, more than the capacity, into `into`
    // (its storage is reused, so a caller that keeps it compresses without allocating). Disabled
    // slots take the first embeddingDims values of `silenceEmbedding` (zeros past a shorter one).
    void compress(std::span<const float> embeddings, std::span<const float> probabilities, int frameCount,
                  std::span<const float> silenceEmbedding, Cache &into) const;

    std::vector<float> logPredScores(std::span<const float> probabilities, int frameCount) const;
    // Scores of frames where the speaker is not above 0.5 become -infinity; so do non-positive ones
    // once the speaker has minPos positive frames.
    void disableLowScores(std::span<const float> probabilities, std::span<float> scores, int frameCount,
                          int minPos) const;
    void addRecencyBonus(std::span<float> scores, int frameCount) const;
    // Adds `boost` to the k best scores of every speaker; -infinity is never chosen, the earlier frame
    // wins among equal scores.
    void boostTopKScores(std::span<float> scores, int frameCount, int k, float boost) const;
    // The k best candidates in speaker-major flat order (s * frameCount + t), ties to the smaller
    // flat index; sorted, reduced to frames, with empty and silence slots disabled and set to 0.
    TopK topKIndices(std::span<const float> scores, int frameCount, int k) const;

private:
    Settings settings_;
};

} // namespace DuzezorEduzu
