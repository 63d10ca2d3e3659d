#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/DiarizerChunkResult.h"
#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"
#include "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineError.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineUpdate.h"

namespace DuzezorEduzu {

// Turns a neural diarizer's per-frame speaker predictions, chunk after chunk, into speaker segments:
// hysteresis on the raw predictions, pads, minimum run lengths and bridged pauses. Finalized rows are
// scanned once (the detector's state per slot carries over); tentative rows are rescanned each chunk.
// One non-recursive lock guards the timeline; a speaker's own lock is only ever taken inside it.
// Arrays and snapshots are handed out as copies, speaker records as shared references.
class DiarizerTimeline {
public:
    using SpeakerMap = std::map<int, std::shared_ptr<DiarizerSpeaker>>;

    // The detector's state of one slot after the last finalized frame.
    struct SegmentScratch {
        static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();
        bool speaking = false;
        bool hasSegment = false;
        std::int64_t startFrame = noFrame;
        std::int64_t endFrame = noFrame;
        // In double: a speaker's run can last as long as the meeting, and a float sum of it drifts.
        double activitySum = 0.0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = noFrame;
        double unmergedActivitySum = 0.0;
        std::int64_t unmergedActiveFrameCount = 0;
    };

    class Snapshot {
    public:
        std::map<int, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;

    private:
        friend class DiarizerTimeline;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Which speakers a diarizer keeps when it starts over; the timeline itself takes predicates.
    enum class KeptOnReset {
        nothing,
        namedSpeakers,
        allSpeakers,
        speakersWithoutSegments,
        speakersWithSegments
    };

    // The configuration is checked here too, since its fields can be changed after it was made.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // A timeline rebuilt from whole prediction arrays; throws DiarizerTimelineError on misaligned counts.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    // Throws DiarizerTimelineError for predictions that do not fit the slot count (a snapshot taken under
    // another one), std::invalid_argument for a cursor below the stored rows or past 2^62 frames.
    DiarizerTimeline(const Snapshot &snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot &configured);
    virtual ~DiarizerTimeline() = default;
    DiarizerTimeline(const DiarizerTimeline &) = delete;
    DiarizerTimeline &operator=(const DiarizerTimeline &) = delete;

    const DiarizerTimelineConfig &config() const { return config_; }
    int speakerCapacity() const { return config_.numSpeakers(); }

    virtual std::vector<float> finalizedPredictions() const;
    virtual std::vector<float> tentativePredictions() const;
    virtual std::int64_t numFinalizedFrames() const;
    virtual std::int64_t numTentativeFrames() const;
    virtual std::int64_t numFrames() const;
    virtual SpeakerMap speakers() const;
    virtual bool hasSegments() const;
    virtual float finalizedDuration() const;
    virtual float tentativeDuration() const;
    virtual float duration() const;

    virtual DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                                  std::vector<float> tentativePredictions);
    virtual DiarizerTimelineUpdate addChunk(const DiarizerChunkResult &chunk);
    // Ends the stream: tentative rows and segments become finalized (segments keep isFinalized as they were).
    virtual void finalize();
    // The predicate sees each speaker as it was before the reset, and runs without the timeline's lock.
    virtual void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker &)> &predicate);
    virtual void reset(bool keepingSpeakers);
    // Starts over under another configuration, in place: rows, detector state and speakers all go, so a
    // reference a caller holds stays good when its diarizer takes another model. A refused configuration
    // changes nothing. config() references taken before see the new values.
    virtual void reconfigure(DiarizerTimelineConfig config);
    virtual DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    // Refuses a snapshot the constructor from a snapshot refuses, and then changes nothing.
    virtual void rollback(const Snapshot &snapshot, bool keepingSpeakers);
    virtual Snapshot takeSnapshot() const;

    // No index takes the lowest free slot; an invalid or unavailable slot gives none.
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                           std::optional<int> atIndex);
    // A record already held under another slot moves: it leaves that slot, which stays empty.
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                           std::optional<int> atIndex,
                                                           bool transferCurrentSegment);
    virtual std::shared_ptr<DiarizerSpeaker> removeSpeaker(int atIndex, bool clearCurrentSegment);

    // NaN outside the stored rows or the slots.
    virtual float probability(int speaker, std::int64_t frame) const;
    virtual float tentativeProbability(int speaker, std::int64_t frame) const;

protected:
    // The unlocked steps, called with mutex_ held.
    virtual DiarizerTimelineUpdate _addChunkUnlocked(const DiarizerChunkResult &chunk);
    virtual void _finalizeUnlocked();
    virtual void _resetUnlocked(bool keepingSpeakers);
    virtual void updateSegments(std::span<const float> predictions, bool isFinalizedPass, bool reportTrailing,
                                std::vector<DiarizerSegment> &finalizedSegments,
                                std::vector<DiarizerSegment> &tentativeSegments);
    virtual void trimPredictions();
    virtual void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;

    mutable std::mutex mutex_;

private:
    void rebuildUnlocked(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                         bool keepingSpeakers, bool isComplete, DiarizerTimelineUpdate *update);
    void emitSegment(int slot, const SegmentScratch &scratch, std::int64_t endFrame, double activitySum,
                     std::int64_t activeFrameCount, bool isFinalized,
                     std::vector<DiarizerSegment> &finalizedSegments,
                     std::vector<DiarizerSegment> &tentativeSegments);
    std::optional<int> chooseSlotUnlocked(std::optional<int> atIndex) const;
    // Prediction counts that fit the slot count, and a cursor that covers the stored rows.
    void verifySnapshot(const Snapshot &snapshot) const;
    bool isValidSlot(int slot) const { return slot >= 0 && slot < config_.numSpeakers(); }

    DiarizerTimelineConfig config_; // replaced only by reconfigure
    SpeakerMap speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

} // namespace DuzezorEduzu
