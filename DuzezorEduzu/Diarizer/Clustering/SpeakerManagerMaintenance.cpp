// The database's upkeep between assignments: permanence, merging, removal, moving a segment, statistics.
#include "DuzezorEduzu/Diarizer/Clustering/SaturatingAdd.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace DuzezorEduzu {

namespace {

std::string speakerStatsDecimal(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto &speaker : speakerDatabase_)
        if (speaker.isPermanent)
            ids.push_back(speaker.id());
    std::sort(ids.begin(), ids.end());
    return ids;
}

void SpeakerManager::makeSpeakerPermanent(const std::string &id) {
    if (Speaker *speaker = speakerDatabase_.find(id)) {
        logger_.info("Marking speaker " + id + " as permanent.");
        speaker->isPermanent = true;
    } else {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    }
}

void SpeakerManager::revokePermanence(const std::string &id) {
    if (Speaker *speaker = speakerDatabase_.find(id)) {
        logger_.info("Revoking permanence from speaker " + id + ".");
        speaker->isPermanent = false;
    } else {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    }
}

void SpeakerManager::resetPermanentFlags() {
    for (auto &speaker : speakerDatabase_)
        speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string &sourceId, const std::string &destinationId,
                                  const std::optional<std::string> &mergedName, bool stopIfPermanent) {
    if (sourceId == destinationId)
        return;
    const Speaker *source = speakerDatabase_.find(sourceId);
    Speaker *destination = speakerDatabase_.find(destinationId);
    if (!source || !destination)
        return;
    if (stopIfPermanent && source->isPermanent)
        return;
    destination->mergeWith(*source, mergedName);
    speakerDatabase_.erase(sourceId);
}

std::vector<SpeakerManager::MergeablePair>
SpeakerManager::findMergeablePairs(std::optional<float> threshold, bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold_);
    std::vector<MergeablePair> pairs;
    for (auto a = speakerDatabase_.begin(); a != speakerDatabase_.end(); ++a) {
        for (auto b = a + 1; b != speakerDatabase_.end(); ++b) {
            if (excludeIfBothPermanent && a->isPermanent && b->isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a->id() + " and " + b->id() +
                             " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a->currentEmbedding, b->currentEmbedding) < limit) {
                if (b->isPermanent)
                    pairs.push_back({a->id(), b->id()});
                else
                    pairs.push_back({b->id(), a->id()});
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string &id, bool keepIfPermanent) {
    const Speaker *speaker = speakerDatabase_.find(id);
    if (keepIfPermanent && speaker && speaker->isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (speakerDatabase_.erase(id))
        logger_.info("Removing speaker: " + id);
    else
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
}

void SpeakerManager::removeSpeakersInactive(Clock::time_point since, bool keepIfPermanent) {
    // One pass: removing records one at a time would make a large cleanup quadratic.
    const auto removed = speakerDatabase_.eraseIf([&](const Speaker &speaker) {
        return speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent);
    });
    for (const auto &id : removed)
        logger_.info("Removing speaker " + id + " due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // No time is earlier than "now minus NaN", so nobody goes.
    if (std::isnan(seconds))
        return;
    // Time points hold 64-bit nanoseconds (about 292 years each way from 1970): the cut-off is
    // clamped to that range rather than overflowing it.
    constexpr double clockLimit = 9.2e9;
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const double cutOff = std::clamp(now - seconds, -clockLimit, clockLimit);
    removeSpeakersInactive(
        Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cutOff))),
        keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker &)> &predicate,
                                    bool keepIfPermanent) {
    // Decide over a snapshot, so the predicate sees the database as it was before any removal (and
    // may call the manager); then remove in one pass.
    const std::vector<Speaker> snapshot = getSpeakerList();
    std::unordered_set<std::string> chosen;
    for (const auto &speaker : snapshot)
        if (predicate(speaker) && !(keepIfPermanent && speaker.isPermanent))
            chosen.insert(speaker.id());
    const auto removed =
        speakerDatabase_.eraseIf([&](const Speaker &speaker) { return chosen.contains(speaker.id()); });
    for (const auto &id : removed)
        logger_.info("Removing speaker " + id + " based on predicate");
}

bool SpeakerManager::reassignSegment(const UUID &segmentId, const std::string &fromId,
                                     const std::string &toId) {
    Speaker *source = speakerDatabase_.find(fromId);
    Speaker *target = speakerDatabase_.find(toId);
    if (!source || !target) {
        logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
        return false;
    }
    const auto found = std::find_if(source->rawEmbeddings.begin(), source->rawEmbeddings.end(),
                                    [&](const RawEmbedding &raw) { return raw.segmentId() == segmentId; });
    if (found == source->rawEmbeddings.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + fromId);
        return false;
    }
    // Moving an entry onto its own speaker would only duplicate it.
    if (fromId == toId)
        return false;
    RawEmbedding moved = *found;
    source->rawEmbeddings.erase(found);
    target->rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + fromId + " to " + toId);
    return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    GlobalSpeakerStats stats;
    if (speakerDatabase_.empty())
        return stats;
    std::int64_t updates = 0;
    for (const auto &speaker : speakerDatabase_) {
        ++stats.totalSpeakers;
        stats.totalDuration += speaker.duration;
        updates = saturatingAdd(updates, speaker.updateCount);
        if (!speaker.rawEmbeddings.empty())
            ++stats.speakersWithHistory;
    }
    const float confidence = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10;
    stats.averageConfidence = std::min(confidence, 1.0f);
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
                 ", Duration: " + speakerStatsDecimal("%.1f", stats.totalDuration) +
                 "s, Avg confidence: " + speakerStatsDecimal("%.2f", confidence) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

} // namespace DuzezorEduzu
