#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"

namespace DuzezorEduzu {

// One speaker slot's record: an optional name and the segments found for it. Shared between the
// timeline and its callers through std::shared_ptr; its own lock guards everything it holds.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        int index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    explicit DiarizerSpeaker(UUID id = UUID::random(), int index = 0,
                             std::optional<std::string> name = std::nullopt);
    // A new record (new id) holding the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot &snapshot);
    virtual ~DiarizerSpeaker() = default;
    DiarizerSpeaker(const DiarizerSpeaker &) = delete;
    DiarizerSpeaker &operator=(const DiarizerSpeaker &) = delete;

    const UUID &id() const { return id_; }

    virtual std::optional<std::string> name() const;
    virtual void setName(std::optional<std::string> name);
    virtual int index() const;
    virtual void setIndex(int index);
    // Copies of the lists.
    virtual std::vector<DiarizerSegment> finalizedSegments() const;
    virtual void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    virtual std::vector<DiarizerSegment> tentativeSegments() const;
    virtual void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker " and the slot.
    virtual std::string description() const;
    virtual bool hasSegments() const;
    virtual std::size_t segmentCount() const;
    virtual std::size_t finalizedSegmentCount() const;
    virtual std::size_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    virtual std::optional<DiarizerSegment> lastSegment() const;
    virtual float speechDuration() const;
    virtual float finalizedSpeechDuration() const;
    virtual float tentativeSpeechDuration() const;
    virtual std::int64_t numSpeechFrames() const;
    virtual std::int64_t numFinalizedSpeechFrames() const;
    virtual std::int64_t numTentativeSpeechFrames() const;

    virtual void rename(std::optional<std::string> name);
    virtual void reassign(int toSlot);
    // Moves the tentative segments, unchanged, to the end of the finalized list.
    virtual void finalize();
    virtual void reset();
    virtual void rollback(const Snapshot &snapshot, bool keepingName);
    virtual Snapshot takeSnapshot() const;
    virtual void clearTentative(bool keepingCapacity = true);
    virtual void appendTentative(const DiarizerSegment &segment);
    virtual void appendFinalized(const DiarizerSegment &segment);
    // To the list its isFinalized names.
    virtual void append(const DiarizerSegment &segment);
    virtual std::optional<DiarizerSegment> popLastTentative();
    virtual std::optional<DiarizerSegment> popLastFinalized();
    virtual std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // From the tentative list, else the finalized one.
    virtual std::optional<DiarizerSegment> popLast();
    // Removes the last segment only when the predicate accepts it; the predicate's errors propagate.
    virtual std::optional<DiarizerSegment>
    popLastIf(const std::function<bool(const DiarizerSegment &)> &predicate);

private:
    std::optional<DiarizerSegment> popLastUnlocked();

    const UUID id_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    int index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

} // namespace DuzezorEduzu
