#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"

#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr std::int64_t largestSpeakerNumber = std::numeric_limits<std::int64_t>::max();
constexpr float speakerManagerInfinity = std::numeric_limits<float>::infinity();
// Weight of the speaker's own embedding when a segment refines it.
constexpr float speakerManagerBlendAlpha = 0.9f;

// The number of an id that takes part in the numbering: the largest 64-bit value has no successor.
std::optional<std::int64_t> numberingValue(const std::string &id) {
    const auto number = StringUtils::parseSignedDecimal(id);
    if (!number || *number == largestSpeakerNumber)
        return std::nullopt;
    return number;
}

// Why these numbers cannot enter the database, or nothing when they can: a NaN or an infinity
// would be stored, spread into the speaker's embedding, and the record could never be written out.
std::optional<std::string> unstorableNumbers(std::string source, const std::vector<float> &embedding,
                                             float duration, bool durationMayBeNegative,
                                             const std::vector<RawEmbedding> &history = {}) {
    const platform::sys::NumberCheck check(std::move(source));
    const auto checkValues = [&](const std::vector<float> &values, const std::string &name) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!std::isfinite(values[i]))
                check.finite(values[i], name + "[" + std::to_string(i) + "]");
    };
    try {
        if (durationMayBeNegative)
            check.finite(duration, "duration");
        else
            check.nonNegative(duration, "speechDuration");
        checkValues(embedding, "embedding");
        for (std::size_t entry = 0; entry < history.size(); ++entry)
            checkValues(history[entry].embedding(), "rawEmbeddings[" + std::to_string(entry) + "].embedding");
    } catch (const platform::sys::NumberError &refusal) {
        return std::string(refusal.what());
    }
    return std::nullopt;
}

// The one check of the four settings, for the constructor and every setter.
void validateSpeakerSettings(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                             float minEmbeddingUpdateDuration) {
    const platform::sys::NumberCheck check("SpeakerManager");
    check.finite(speakerThreshold, "speakerThreshold");
    check.finite(embeddingThreshold, "embeddingThreshold");
    check.finite(minSpeechDuration, "minSpeechDuration");
    check.finite(minEmbeddingUpdateDuration, "minEmbeddingUpdateDuration");
}

} // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold_(speakerThreshold), embeddingThreshold_(embeddingThreshold),
      minSpeechDuration_(minSpeechDuration), minEmbeddingUpdateDuration_(minEmbeddingUpdateDuration) {
    validate();
}

void SpeakerManager::validate() const {
    validateSpeakerSettings(speakerThreshold_, embeddingThreshold_, minSpeechDuration_,
                            minEmbeddingUpdateDuration_);
}

void SpeakerManager::setSpeakerThreshold(float value) {
    validateSpeakerSettings(value, embeddingThreshold_, minSpeechDuration_, minEmbeddingUpdateDuration_);
    speakerThreshold_ = value;
}

void SpeakerManager::setEmbeddingThreshold(float value) {
    validateSpeakerSettings(speakerThreshold_, value, minSpeechDuration_, minEmbeddingUpdateDuration_);
    embeddingThreshold_ = value;
}

void SpeakerManager::setMinSpeechDuration(float value) {
    validateSpeakerSettings(speakerThreshold_, embeddingThreshold_, value, minEmbeddingUpdateDuration_);
    minSpeechDuration_ = value;
}

void SpeakerManager::setMinEmbeddingUpdateDuration(float value) {
    validateSpeakerSettings(speakerThreshold_, embeddingThreshold_, minSpeechDuration_, value);
    minEmbeddingUpdateDuration_ = value;
}

SpeakerManager::SpeakerMatch SpeakerManager::findClosestSpeaker(const std::vector<float> &embedding) const {
    const Speaker *best = nullptr;
    float bestDistance = speakerManagerInfinity;
    const float squares = platform::dsp::sumOfSquares(embedding.data(), embedding.size());
    for (const auto &speaker : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, squares, speaker.currentEmbedding);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &speaker;
        }
    }
    if (!best)
        return {std::nullopt, bestDistance};
    return {best->id(), bestDistance};
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float> &embedding,
                                                     float speechDuration, float /*confidence*/,
                                                     std::optional<float> threshold,
                                                     const std::optional<std::string> & /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    if (const auto refusal = unstorableNumbers("assignSpeaker", embedding, speechDuration, false)) {
        logger_.error(*refusal);
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const float joinThreshold = threshold.value_or(speakerThreshold_);
    const auto closest = findClosestSpeaker(normalized);
    if (closest.id && closest.distance < joinThreshold) {
        updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
        if (const Speaker *stored = speakerDatabase_.find(*closest.id))
            return *stored;
        return std::nullopt;
    }
    if (speechDuration >= minSpeechDuration_)
        return createSpeaker(normalized, speechDuration, closest.distance);
    logger_.debug("Audio segment too short (" + StringUtils::formatDecimal(speechDuration) +
                  "s) to create new speaker");
    return std::nullopt;
}

void SpeakerManager::updateExistingSpeaker(const std::string &speakerId, const std::vector<float> &embedding,
                                           float duration, float distance) {
    Speaker *speaker = speakerDatabase_.find(speakerId);
    if (!speaker) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    if (distance < embeddingThreshold_) {
        if (Speaker::isUsableEmbedding(embedding))
            speaker->updateMainEmbedding(duration, embedding, UUID::random(), speakerManagerBlendAlpha);
    } else if (const auto total = SegmentUpdate::addedDuration(speaker->duration, duration)) {
        speaker->duration = *total;
        speaker->updatedAt = Clock::now();
    } else {
        logger_.error("Speaker " + speakerId + ": duration " + StringUtils::formatDecimal(duration) +
                      " added to " + StringUtils::formatDecimal(speaker->duration) + " is not finite");
    }
}

std::optional<std::int64_t> SpeakerManager::firstFreeNumber() const {
    std::int64_t number = nextSpeakerId_;
    while (speakerDatabase_.contains(std::to_string(number))) {
        if (number == largestSpeakerNumber)
            return std::nullopt;
        ++number;
    }
    return number;
}

std::optional<Speaker> SpeakerManager::createSpeaker(const std::vector<float> &embedding, float duration,
                                                     float distance) {
    // Numbers already stored (seeded or inserted records) are skipped, so creation never replaces one.
    const auto number = firstFreeNumber();
    if (!number) {
        logger_.error("No speaker number left to create a new speaker");
        return std::nullopt;
    }
    nextSpeakerId_ = *number < largestSpeakerNumber ? *number + 1 : largestSpeakerNumber;
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    const std::string id = std::to_string(*number);
    const auto now = Clock::now();
    Speaker speaker(id, "Speaker " + id, embedding, duration, now, now, false);
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), embedding, Clock::now()));
    speakerDatabase_.store(speaker);
    logger_.info("Created new speaker " + id +
                 " (distance to closest: " + StringUtils::formatDecimal(distance) + ")");
    return speaker;
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float> &embedding,
                                                         std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold_);
    const auto closest = findClosestSpeaker(embedding);
    if (closest.id && closest.distance <= limit)
        return closest;
    return {std::nullopt, speakerManagerInfinity};
}

std::vector<SpeakerManager::MatchingSpeaker>
SpeakerManager::findMatchingSpeakers(const std::vector<float> &embedding,
                                     std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold_);
    std::vector<MatchingSpeaker> matches;
    const float squares = platform::dsp::sumOfSquares(embedding.data(), embedding.size());
    for (const auto &speaker : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, squares, speaker.currentEmbedding);
        if (distance <= limit)
            matches.push_back({speaker.id(), distance});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const MatchingSpeaker &a, const MatchingSpeaker &b) {
        return a.distance < b.distance;
    });
    return matches;
}

std::vector<std::string>
SpeakerManager::findSpeakers(const std::function<bool(const Speaker &)> &predicate) const {
    std::vector<std::string> ids;
    for (const auto &speaker : speakerDatabase_)
        if (predicate(speaker))
            ids.push_back(speaker.id());
    return ids;
}

void SpeakerManager::settleNumbering() {
    for (const auto &speaker : speakerDatabase_) {
        const auto number = numberingValue(speaker.id());
        if (!number)
            continue;
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
    }
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        SpeakerDictionary kept;
        for (const auto &speaker : speakerDatabase_)
            if (speaker.isPermanent)
                kept.store(speaker);
        speakerDatabase_ = std::move(kept);
        highestSpeakerId_ = 0;
        nextSpeakerId_ = 1;
        settleNumbering();
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker> &speakers,
                                             SpeakerInitializationMode mode, bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset)
        reset(preserveIfPermanent);
    std::int64_t highest = 0;
    for (const auto &known : speakers) {
        const std::string &id = known.id();
        if (known.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + std::to_string(known.currentEmbedding.size()));
            continue;
        }
        if (const auto refusal = unstorableNumbers("Speaker " + id, known.currentEmbedding, known.duration,
                                                   true, known.rawEmbeddings)) {
            logger_.warning("Skipping speaker " + id + " - " + *refusal);
            continue;
        }
        if (Speaker *existing = speakerDatabase_.find(id)) {
            if (mode == SpeakerInitializationMode::skip) {
                logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                continue;
            }
            if (mode == SpeakerInitializationMode::merge) {
                if (existing->isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to merge Speaker " + id + " into Speaker " + existing->id() +
                                    " because the existing speaker is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                existing->mergeWith(known, known.name);
            } else {
                if (existing->isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to overwrite Speaker " + id +
                                    " because it is permanent. Skipping");
                    continue;
                }
                logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                *existing = known;
            }
        } else {
            speakerDatabase_.store(known);
        }
        if (const auto number = numberingValue(id); number && *number > highest)
            highest = *number;
        logger_.info("Initialized known speaker: " + id + " with " +
                     std::to_string(known.rawEmbeddings.size()) + " raw embeddings");
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = highest + 1;
    // Records kept from before, or skipped, may hold higher numbers than the seeded ones.
    settleNumbering();
    const auto next = firstFreeNumber();
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(next.value_or(nextSpeakerId_)));
}

void SpeakerManager::upsertSpeaker(const Speaker &speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration,
                  speaker.rawEmbeddings, speaker.updateCount, speaker.createdAt, speaker.updatedAt,
                  speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string &id, const std::optional<std::string> &name,
                                   const std::vector<float> &currentEmbedding, float duration,
                                   const std::vector<RawEmbedding> &rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Clock::time_point> createdAt,
                                   std::optional<Clock::time_point> updatedAt, bool isPermanent) {
    if (const auto refusal =
            unstorableNumbers("Speaker " + id, currentEmbedding, duration, true, rawEmbeddings)) {
        logger_.error(*refusal);
        return;
    }
    const auto now = Clock::now();
    if (Speaker *existing = speakerDatabase_.find(id)) {
        existing->currentEmbedding = currentEmbedding;
        existing->duration = duration;
        existing->rawEmbeddings = rawEmbeddings;
        existing->updateCount = updateCount;
        existing->updatedAt = updatedAt.value_or(now);
        if (name)
            existing->name = *name;
        if (isPermanent)
            existing->isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker speaker(id, name, currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent);
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speakerDatabase_.store(std::move(speaker));
    if (const auto number = numberingValue(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
    }
    logger_.info("Inserted new speaker: " + id);
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto &speaker : speakerDatabase_)
        ids.push_back(speaker.id());
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    return std::vector<Speaker>(speakerDatabase_.begin(), speakerDatabase_.end());
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string &id) const {
    if (const Speaker *speaker = speakerDatabase_.find(id))
        return *speaker;
    return std::nullopt;
}

} // namespace DuzezorEduzu
