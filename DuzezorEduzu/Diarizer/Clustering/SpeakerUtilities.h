#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/AssignmentConfig.h"
#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerCreationResult.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Stateless operations on speaker embeddings and records. None throws: a failure is an absent
// result, a failure case, +inf or false, with a line in the "SpeakerUtilities" log.
namespace DuzezorEduzu::SpeakerUtilities {

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

struct ClosestSpeaker {
    std::optional<Speaker> speaker;
    float distance;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;
};

struct MergedSpeakers {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};

// 0 for the same direction, 1 orthogonal, 2 opposite; +inf for lengths that differ, an empty or a
// zero embedding.
float cosineDistance(const std::vector<float> &a, const std::vector<float> &b);
// The same distance with the sum of squares of `a` already taken (as platform::dsp::sumOfSquares
// gives it), for one query against many stored embeddings.
float cosineDistance(const std::vector<float> &a, float squaresOfA, const std::vector<float> &b);
bool validateEmbedding(const std::vector<float> &embedding, float minMagnitude = 0.1f);
// alpha * current + (1 - alpha) * new, both normalised first; the result normalised.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float> &current,
                                                  const std::vector<float> &newEmbedding, float alpha);
// The normalised mean of the embeddings that share the first one's length.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>> &embeddings);
AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                       const AssignmentConfig &config = AssignmentConfig::current);
ClosestSpeaker findClosestSpeaker(const std::vector<float> &embedding,
                                  const std::vector<Speaker> &candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string &id, const std::optional<std::string> &name,
                                              float duration, const std::vector<float> &embedding,
                                              const AssignmentConfig &config = AssignmentConfig::current);
std::optional<Speaker> createSpeaker(const std::string &id, const std::optional<std::string> &name,
                                     float duration, const std::vector<float> &embedding,
                                     const AssignmentConfig &config = AssignmentConfig::current);
// A capacity below 1 counts as 1.
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding> &history,
                                                    const UUID &segmentId,
                                                    const std::vector<float> &embedding,
                                                    std::chrono::system_clock::time_point timestamp,
                                                    int maxCapacity = Speaker::historyLimit);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding> &history, const UUID &segmentId);
std::optional<SpeakerUpdateResult>
updateSpeakerWithSegment(const std::vector<float> &currentMainEmbedding,
                         const std::vector<RawEmbedding> &currentRawEmbeddings, float currentDuration,
                         float segmentDuration, const std::vector<float> &segmentEmbedding,
                         const UUID &segmentId, float alpha, float minSegmentDuration);
// The two histories as one, oldest first, cut to the `maxCapacity` newest; a negative capacity counts as 0.
MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding> &speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding> &speaker2Raw, float speaker2Duration,
                             int maxCapacity = Speaker::historyLimit);

} // namespace DuzezorEduzu::SpeakerUtilities
