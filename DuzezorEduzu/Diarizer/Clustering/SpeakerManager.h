#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerDictionary.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerInitializationMode.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The online diarizer's speaker database: records by id, the numbering of new speakers, and the
// decision whether an embedding joins a known speaker or starts a new one. A value: copying it copies
// the database. No lock: one thread at a time. Settings that are not finite are refused
// (platform::sys::NumberError) by the constructor and the setters; nothing else throws, problems are
// logged ("SpeakerManager").
class SpeakerManager {
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::size_t embeddingSize = 256;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };
    struct MatchingSpeaker {
        std::string id;
        float distance;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
    };
    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;
        std::int64_t speakersWithHistory = 0;
    };

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    // Joins the closest speaker below the threshold (refining its embedding below
    // `embeddingThreshold`), or creates a speaker for a long enough segment. `confidence` and
    // `newName` play no part: a created speaker is always "Speaker " + its id.
    std::optional<Speaker> assignSpeaker(const std::vector<float> &embedding, float speechDuration,
                                         float confidence = 1.0f,
                                         std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string> &newName = std::nullopt);
    // The closest speaker at or below the threshold; the query is used as passed.
    SpeakerMatch findSpeaker(const std::vector<float> &embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker at or below the threshold, closest first (database order among equals).
    std::vector<MatchingSpeaker>
    findMatchingSpeakers(const std::vector<float> &embedding,
                         std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker &)> &predicate) const;

    void initializeKnownSpeakers(const std::vector<Speaker> &speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent = true);
    void reset(bool keepIfPermanent = true);
    void upsertSpeaker(const Speaker &speaker);
    void upsertSpeaker(const std::string &id, const std::optional<std::string> &name,
                       const std::vector<float> &currentEmbedding, float duration,
                       const std::vector<RawEmbedding> &rawEmbeddings, std::int64_t updateCount,
                       std::optional<Clock::time_point> createdAt, std::optional<Clock::time_point> updatedAt,
                       bool isPermanent = false);

    bool hasSpeaker(const std::string &id) const { return speakerDatabase_.contains(id); }
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    // Sorted by plain byte comparison: "1", "10", "2".
    std::vector<std::string> speakerIds() const;
    SpeakerDictionary getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string &id) const;

    // Maintenance.
    std::vector<std::string> permanentSpeakerIds() const;
    void makeSpeakerPermanent(const std::string &id);
    void revokePermanence(const std::string &id);
    void resetPermanentFlags();
    void mergeSpeaker(const std::string &sourceId, const std::string &destinationId,
                      const std::optional<std::string> &mergedName = std::nullopt,
                      bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string &id, bool keepIfPermanent = true);
    void removeSpeakersInactive(Clock::time_point since, bool keepIfPermanent = true);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker &)> &predicate, bool keepIfPermanent = true);
    // Moves one history entry; the same id for source and target changes nothing and gives false.
    bool reassignSegment(const UUID &segmentId, const std::string &fromId, const std::string &toId);
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalSpeakerStats getGlobalSpeakerStats() const;

    // The number the next created speaker will get, and the highest number handed out or seen.
    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

    // The settings pass validate() wherever they enter: a NaN speakerThreshold made every segment a new
    // speaker, a NaN minSpeechDuration kept every one out.
    float speakerThreshold() const { return speakerThreshold_; }
    float embeddingThreshold() const { return embeddingThreshold_; }
    float minSpeechDuration() const { return minSpeechDuration_; }
    // Kept with the other settings; no operation reads it.
    float minEmbeddingUpdateDuration() const { return minEmbeddingUpdateDuration_; }
    void setSpeakerThreshold(float value);
    void setEmbeddingThreshold(float value);
    void setMinSpeechDuration(float value);
    void setMinEmbeddingUpdateDuration(float value);
    // Refuses settings that are not finite, naming the first.
    void validate() const;

private:
    SpeakerMatch findClosestSpeaker(const std::vector<float> &embedding) const;
    void updateExistingSpeaker(const std::string &speakerId, const std::vector<float> &embedding,
                               float duration, float distance);
    std::optional<Speaker> createSpeaker(const std::vector<float> &embedding, float duration, float distance);
    // Raises the numbering above every numeric id in the database and past stored ids.
    void settleNumbering();
    // The first number from `nextSpeakerId_` whose id is not stored, if any is left.
    std::optional<std::int64_t> firstFreeNumber() const;

    float speakerThreshold_;
    float embeddingThreshold_;
    float minSpeechDuration_;
    float minEmbeddingUpdateDuration_;
    AppLogger logger_{"SpeakerManager"};
    SpeakerDictionary speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

} // namespace DuzezorEduzu
