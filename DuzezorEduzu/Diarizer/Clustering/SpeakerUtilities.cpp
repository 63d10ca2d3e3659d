#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"

#include "DuzezorEduzu/Diarizer/Clustering/EmbeddingMean.h"
#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace DuzezorEduzu::SpeakerUtilities {

namespace {

const AppLogger &speakerUtilitiesLogger() {
    static const AppLogger logger("SpeakerUtilities");
    return logger;
}

constexpr float speakerUtilitiesInfinity = std::numeric_limits<float>::infinity();
constexpr float speakerUtilitiesMinMagnitude = 0.1f;

std::string speakerUtilitiesNumber(float value) {
    return StringUtils::formatDecimal(value);
}

// The distance in double, for embeddings whose sums leave the float range: there the float sums give a
// distance of 1 (or none) whatever the two directions are.
float wideCosineDistance(const std::vector<float> &a, const std::vector<float> &b) {
    double dot = 0, squaresA = 0, squaresB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        squaresA += static_cast<double>(a[i]) * a[i];
        squaresB += static_cast<double>(b[i]) * b[i];
    }
    if (!(squaresA > 0) || !(squaresB > 0)) {
        speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
        return speakerUtilitiesInfinity;
    }
    const double similarity = dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
    if (similarity <= -1)
        return 2;
    return static_cast<float>(1 - std::min(similarity, 1.0));
}

} // namespace

float cosineDistance(const std::vector<float> &a, const std::vector<float> &b) {
    return cosineDistance(a, platform::dsp::sumOfSquares(a.data(), a.size()), b);
}

float cosineDistance(const std::vector<float> &a, float squaresA, const std::vector<float> &b) {
    if (a.size() != b.size() || a.empty()) {
        speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                       ", b.count=" + std::to_string(b.size()));
        return speakerUtilitiesInfinity;
    }
    const float dot = platform::dsp::dotProduct(a.data(), b.data(), a.size());
    const float squaresB = platform::dsp::sumOfSquares(b.data(), b.size());
    if (std::isinf(squaresA) || std::isinf(squaresB) || std::isinf(dot))
        return wideCosineDistance(a, b);
    if (!(squaresA > 0) || !(squaresB > 0)) {
        speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
        return speakerUtilitiesInfinity;
    }
    float similarity;
    if (std::fabs(squaresA - 1) <= 0.001f && std::fabs(squaresB - 1) <= 0.001f) {
        similarity = dot;
    } else {
        const float rootA = std::sqrt(squaresA);
        const float rootB = std::sqrt(squaresB);
        if (!(rootA > 0) || !(rootB > 0)) {
            speakerUtilitiesLogger().warning("Zero magnitude after normalization guard");
            return speakerUtilitiesInfinity;
        }
        similarity = dot / (rootA * rootB);
    }
    if (similarity <= -1)
        return 2;
    // A NaN similarity stays NaN, which no threshold test accepts.
    return 1 - (1 < similarity ? 1.0f : similarity);
}

bool validateEmbedding(const std::vector<float> &embedding, float minMagnitude) {
    if (embedding.empty()) {
        speakerUtilitiesLogger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(platform::dsp::sumOfSquares(embedding.data(), embedding.size()));
    if (!(minMagnitude < magnitude)) {
        speakerUtilitiesLogger().warning("Low magnitude embedding: " + speakerUtilitiesNumber(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) {
        speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float> &current,
                                                  const std::vector<float> &newEmbedding, float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, speakerUtilitiesMinMagnitude)) {
        speakerUtilitiesLogger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    auto blended = SegmentUpdate::blend(VDSPOperations::l2Normalize(current),
                                        VDSPOperations::l2Normalize(newEmbedding), alpha);
    if (!blended)
        speakerUtilitiesLogger().error("Invalid weight for update: alpha is " + platform::sys::numberText(alpha) +
                                       "; the blend must be finite");
    return blended;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>> &embeddings) {
    return normalizedMeanOfFirstLength(
        embeddings,
        [](const std::vector<float> &embedding) -> const std::vector<float> & { return embedding; });
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig &config) {
    AssignmentDecision decision;
    // No distance (NaN or an infinity) matches nothing, and gives no infinite confidence.
    if (!std::isfinite(distance)) {
        decision.reason = "Distance too far";
        return decision;
    }
    decision.confidence = 1 - distance;
    if (distance < 0.2f) {
        decision.shouldAssign = true;
        decision.shouldUpdate = duration >= config.minSpeakerDuration;
        decision.reason = "Very high confidence match";
    } else if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        decision.shouldAssign = true;
        decision.shouldUpdate =
            duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        decision.reason = "Sufficient confidence and duration";
    } else if (distance < config.maxDistanceForAssignment) {
        decision.reason = "Duration too short";
    } else {
        decision.reason = "Distance too far";
    }
    return decision;
}

ClosestSpeaker findClosestSpeaker(const std::vector<float> &embedding,
                                  const std::vector<Speaker> &candidates) {
    const Speaker *best = nullptr;
    float bestDistance = speakerUtilitiesInfinity;
    for (const auto &candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &candidate;
        }
    }
    if (!best)
        return {std::nullopt, speakerUtilitiesInfinity};
    return {*best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string &id, const std::optional<std::string> &name,
                                              float duration, const std::vector<float> &embedding,
                                              const AssignmentConfig &config) {
    if (!std::isfinite(duration))
        return SpeakerCreationResult::failure("Duration " + platform::sys::numberText(duration) +
                                              " is not a finite number");
    if (!(duration >= config.minSpeakerDuration))
        return SpeakerCreationResult::failure("Duration " + speakerUtilitiesNumber(duration) + " < minimum " +
                                              speakerUtilitiesNumber(config.minSpeakerDuration));
    if (!validateEmbedding(embedding, speakerUtilitiesMinMagnitude))
        return SpeakerCreationResult::failure("Invalid embedding: failed quality checks");
    const auto createdAt = std::chrono::system_clock::now();
    const auto updatedAt = std::chrono::system_clock::now();
    return SpeakerCreationResult::success(SpeakerCreationParams(
        id, name, duration, VDSPOperations::l2Normalize(embedding), createdAt, updatedAt));
}

std::optional<Speaker> createSpeaker(const std::string &id, const std::optional<std::string> &name,
                                     float duration, const std::vector<float> &embedding,
                                     const AssignmentConfig &config) {
    const auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto *reason = result.reason()) {
        speakerUtilitiesLogger().error("Failed to create speaker: " + *reason);
        return std::nullopt;
    }
    const auto &params = *result.params();
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt,
                   params.updatedAt, false);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding> &history,
                                                    const UUID &segmentId,
                                                    const std::vector<float> &embedding,
                                                    std::chrono::system_clock::time_point timestamp,
                                                    int maxCapacity) {
    if (!validateEmbedding(embedding, speakerUtilitiesMinMagnitude)) {
        speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbedding raw(segmentId, embedding, timestamp);
    // A capacity below 1 would keep nothing, and an empty list has no first entry to drop.
    const auto capacity = static_cast<std::size_t>(std::max(maxCapacity, 1));
    std::vector<RawEmbedding> updated = history;
    if (updated.size() >= capacity)
        updated.erase(updated.begin());
    const bool shouldRecalculate = updated.size() > 1;
    updated.push_back(std::move(raw));
    return RawEmbeddingAddition{std::move(updated), shouldRecalculate};
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding> &history, const UUID &segmentId) {
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding &raw) { return raw.segmentId() == segmentId; });
    if (found == history.end())
        return {history, std::nullopt, false};
    std::vector<RawEmbedding> updated = history;
    updated.erase(updated.begin() + (found - history.begin()));
    const bool shouldRecalculate = !updated.empty();
    return {std::move(updated), *found, shouldRecalculate};
}

std::optional<SpeakerUpdateResult>
updateSpeakerWithSegment(const std::vector<float> &currentMainEmbedding,
                         const std::vector<RawEmbedding> &currentRawEmbeddings, float currentDuration,
                         float segmentDuration, const std::vector<float> &segmentEmbedding,
                         const UUID &segmentId, float alpha, float minSegmentDuration) {
    if (!(segmentDuration >= minSegmentDuration) ||
        !validateEmbedding(segmentEmbedding, speakerUtilitiesMinMagnitude))
        return std::nullopt;
    const auto updatedDuration = SegmentUpdate::addedDuration(currentDuration, segmentDuration);
    if (!updatedDuration || !std::isfinite(alpha)) {
        speakerUtilitiesLogger().error("Invalid segment update: segmentDuration is " +
                                       platform::sys::numberText(segmentDuration) + ", currentDuration is " +
                                       platform::sys::numberText(currentDuration) + ", alpha is " +
                                       platform::sys::numberText(alpha) + "; each and the sum must be finite");
        return std::nullopt;
    }
    const auto normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    const auto now = std::chrono::system_clock::now();
    auto addition = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, now, Speaker::historyLimit);
    if (!addition)
        return std::nullopt;
    SpeakerUpdateResult result;
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
    // A blend that overflows is no update: the speaker would be left with the old embedding and a
    // history that says otherwise.
    if (!result.updatedMainEmbedding && !currentMainEmbedding.empty() &&
        currentMainEmbedding.size() == normalized.size())
        return std::nullopt;
    result.updatedRawEmbeddings = std::move(addition->updated);
    result.updatedDuration = *updatedDuration;
    result.shouldRecalculate = addition->shouldRecalculate;
    return result;
}

MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding> &speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding> &speaker2Raw, float speaker2Duration,
                             int maxCapacity) {
    // A negative capacity keeps nothing rather than an undefined prefix.
    std::vector<RawEmbedding> merged =
        mergedHistory(speaker1Raw, speaker2Raw, static_cast<std::size_t>(std::max(maxCapacity, 0)));
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const auto &raw : merged)
        embeddings.push_back(raw.embedding());
    auto mainEmbedding = averageEmbeddings(embeddings);
    return {std::move(merged), SegmentUpdate::mergedDuration(speaker1Duration, speaker2Duration),
            std::move(mainEmbedding)};
}

} // namespace DuzezorEduzu::SpeakerUtilities
