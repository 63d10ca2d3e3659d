#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

DiarizerTimelineConfig timelineCheckedConfig(DiarizerTimelineConfig config) {
    config.validate();
    return config;
}

std::int64_t timelineRows(std::size_t count, int numSpeakers) {
    return static_cast<std::int64_t>(count / static_cast<std::size_t>(numSpeakers));
}

// Frame indices stay below this, so that with pads and minimum lengths (at most 2^60 frames each)
// every sum the detector forms fits 64 bits.
constexpr std::int64_t timelineFrameIndexLimit = std::int64_t{1} << 62;

// A chunk's frame count must be the row count of its prediction array.
void requireChunkRows(std::int64_t count, std::size_t values, int numSpeakers, std::string_view name,
                      std::string_view array) {
    const auto rows = timelineRows(values, numSpeakers);
    if (count != rows)
        platform::sys::NumberCheck("DiarizerChunkResult")
            .refuse(name, platform::sys::numberText(count),
                    platform::sys::numberText(rows) + ", the row count of " + std::string(array));
}

// A value that enters a run (above a threshold) adds its activity to the segment's mean: an infinite
// one (+inf with sigmoids) makes the mean infinite, and the segment cannot be made.
void requireFiniteActivity(std::span<const float> predictions, const DiarizerTimelineConfig &config,
                           std::string_view array) {
    const DiarizerActivityFunction eval = evaluationFunction(config.activityType());
    const auto n = static_cast<std::size_t>(config.numSpeakers());
    for (std::size_t i = 0; i < predictions.size(); ++i) {
        const float x = predictions[i];
        const bool entersRun = x > config.onsetThreshold() || x >= config.offsetThreshold();
        if (entersRun && std::isinf(eval(x)))
            platform::sys::NumberCheck("DiarizerTimeline")
                .refuse(std::string(array) + " at row " + std::to_string(i / n) + ", slot " +
                            std::to_string(i % n),
                        platform::sys::numberText(x), "a prediction whose activity is finite");
    }
}

// Rows whose segments can all be made: finite activities, finite times. Checked before any change.
void requireDetectable(const DiarizerTimelineConfig &config, std::int64_t cursor,
                       std::span<const float> finalized, std::span<const float> tentative) {
    requireFiniteActivity(finalized, config, "finalizedPredictions");
    requireFiniteActivity(tentative, config, "tentativePredictions");
    // The farthest frame a segment of these rows can reach, as a time, must be a finite float.
    const auto rows = timelineRows(finalized.size() + tentative.size(), config.numSpeakers());
    const double farthest = static_cast<double>(cursor) + static_cast<double>(rows) +
                            static_cast<double>(config.onsetPadFrames()) +
                            static_cast<double>(config.offsetPadFrames());
    if (!(static_cast<double>(config.frameDurationSeconds()) * farthest <= std::numeric_limits<float>::max()))
        platform::sys::NumberCheck("DiarizerTimeline")
            .refuse("frameDurationSeconds", platform::sys::numberText(config.frameDurationSeconds()),
                    "small enough that frame " + platform::sys::numberText(farthest) + " has a finite time");
}

std::vector<DiarizerTimeline::SegmentScratch>
timelineScratchesFor(std::vector<DiarizerTimeline::SegmentScratch> kept, int numSpeakers) {
    // A snapshot made under another speaker count still gives one scratch per slot.
    kept.resize(static_cast<std::size_t>(numSpeakers));
    return kept;
}

} // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(timelineCheckedConfig(std::move(config))),
      scratches_(static_cast<std::size_t>(config_.numSpeakers())) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    std::lock_guard lock(mutex_);
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    requireDetectable(config_, 0, finalizedPredictions, tentativePredictions);
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete,
                    nullptr);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot &snapshot, DiarizerTimelineConfig config)
    : config_(timelineCheckedConfig(std::move(config))), finalizedPredictions_(snapshot.finalizedPredictions),
      tentativePredictions_(snapshot.tentativePredictions),
      finalizedCursorFrame_(snapshot.numFinalizedFrames),
      scratches_(timelineScratchesFor(snapshot.scratches, config_.numSpeakers())) {
    verifySnapshot(snapshot);
    if (!config_.storeSegments())
        return;
    for (const auto &[slot, entry] : snapshot.speakers)
        speakers_[slot] = std::make_shared<DiarizerSpeaker>(entry);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot &configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard lock(mutex_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard lock(mutex_);
    return tentativePredictions_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard lock(mutex_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard lock(mutex_);
    return timelineRows(tentativePredictions_.size(), config_.numSpeakers());
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard lock(mutex_);
    return finalizedCursorFrame_ + timelineRows(tentativePredictions_.size(), config_.numSpeakers());
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard lock(mutex_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard lock(mutex_);
    for (const auto &[slot, speaker] : speakers_)
        if (speaker->hasSegments())
            return true;
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    std::lock_guard lock(mutex_);
    return config_.frameDurationSeconds() * static_cast<float>(finalizedCursorFrame_);
}

float DiarizerTimeline::tentativeDuration() const {
    std::lock_guard lock(mutex_);
    return config_.frameDurationSeconds() *
           static_cast<float>(timelineRows(tentativePredictions_.size(), config_.numSpeakers()));
}

float DiarizerTimeline::duration() const {
    std::lock_guard lock(mutex_);
    return config_.frameDurationSeconds() *
           static_cast<float>(finalizedCursorFrame_ +
                              timelineRows(tentativePredictions_.size(), config_.numSpeakers()));
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard lock(mutex_);
    const auto finalizedRows = timelineRows(finalizedPredictions.size(), config_.numSpeakers());
    const auto tentativeRows = timelineRows(tentativePredictions.size(), config_.numSpeakers());
    const DiarizerChunkResult chunk(finalizedCursorFrame_, std::move(finalizedPredictions), finalizedRows,
                                    std::move(tentativePredictions), tentativeRows);
    return _addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult &chunk) {
    std::lock_guard lock(mutex_);
    return _addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::_addChunkUnlocked(const DiarizerChunkResult &chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // The cursor advances by the frame counts while detection walks the rows: counts that disagree
    // with the rows would put every later frame in the wrong place.
    requireChunkRows(chunk.finalizedFrameCount, chunk.finalizedPredictions.size(), config_.numSpeakers(),
                     "finalizedFrameCount", "finalizedPredictions");
    requireChunkRows(chunk.tentativeFrameCount, chunk.tentativePredictions.size(), config_.numSpeakers(),
                     "tentativeFrameCount", "tentativePredictions");
    // Every refusal comes before the first change: a chunk refused halfway would leave its rows stored
    // and the cursor where it was, so every later chunk would land at the wrong frames.
    requireDetectable(config_, finalizedCursorFrame_, chunk.finalizedPredictions, chunk.tentativePredictions);
    if (config_.maxStoredFrames() != std::optional<std::int64_t>(0)) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentativePredictions_ = chunk.tentativePredictions;
    for (auto &[slot, speaker] : speakers_)
        speaker->clearTentative(true);

    DiarizerTimelineUpdate update;
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments,
                   update.tentativeSegments);
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments,
                   update.tentativeSegments);
    update.chunkResult = chunk;
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard lock(mutex_);
    _finalizeUnlocked();
}

void DiarizerTimeline::_finalizeUnlocked() {
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursorFrame_ += timelineRows(tentativePredictions_.size(), config_.numSpeakers());
    tentativePredictions_.clear();
    for (auto &[slot, speaker] : speakers_)
        speaker->finalize();
    trimPredictions();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(
    const std::function<bool(const DiarizerSpeaker &)> &predicate) {
    // The caller's predicate runs without the timeline's lock, so that it may read the timeline. The
    // copy keeps the records alive, so no address in `chosen` can be taken by a new record meanwhile.
    const SpeakerMap asked = speakers();
    std::unordered_set<const DiarizerSpeaker *> chosen;
    for (const auto &[slot, speaker] : asked)
        if (predicate(*speaker))
            chosen.insert(speaker.get());
    std::lock_guard lock(mutex_);
    // A speaker that took a slot meanwhile was not asked about, so it does not stay.
    std::erase_if(speakers_, [&](const auto &item) { return !chosen.contains(item.second.get()); });
    _resetUnlocked(true);
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    _resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::reconfigure(DiarizerTimelineConfig config) {
    DiarizerTimelineConfig checked = timelineCheckedConfig(std::move(config));
    std::lock_guard lock(mutex_);
    config_ = std::move(checked);
    _resetUnlocked(false);
}

void DiarizerTimeline::_resetUnlocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers()), SegmentScratch{});
    if (keepingSpeakers) {
        for (auto &[slot, speaker] : speakers_)
            speaker->reset();
    } else {
        speakers_.clear();
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions,
                                                 bool keepingSpeakers, bool isComplete) {
    std::lock_guard lock(mutex_);
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    // Checked before the reset, so a refused rebuild keeps the old content.
    requireDetectable(config_, 0, finalizedPredictions, tentativePredictions);
    DiarizerTimelineUpdate update;
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                    isComplete, &update);
    return update;
}

void DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                       std::vector<float> tentativePredictions, bool keepingSpeakers,
                                       bool isComplete, DiarizerTimelineUpdate *update) {
    const auto finalizedRows = timelineRows(finalizedPredictions.size(), config_.numSpeakers());
    const auto tentativeRows = timelineRows(tentativePredictions.size(), config_.numSpeakers());
    _resetUnlocked(keepingSpeakers);
    finalizedPredictions_ = std::move(finalizedPredictions);
    tentativePredictions_ = std::move(tentativePredictions);
    DiarizerTimelineUpdate local;
    DiarizerTimelineUpdate &out = update != nullptr ? *update : local;
    updateSegments(finalizedPredictions_, true, false, out.finalizedSegments, out.tentativeSegments);
    finalizedCursorFrame_ = finalizedRows;
    updateSegments(tentativePredictions_, false, true, out.finalizedSegments, out.tentativeSegments);
    if (update != nullptr)
        update->chunkResult = DiarizerChunkResult(0, finalizedPredictions_, finalizedRows,
                                                  tentativePredictions_, tentativeRows);
    if (isComplete)
        _finalizeUnlocked();
    else
        trimPredictions();
}

void DiarizerTimeline::rollback(const Snapshot &snapshot, bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    verifySnapshot(snapshot);
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = timelineScratchesFor(snapshot.scratches, config_.numSpeakers());
    for (const auto &[slot, entry] : snapshot.speakers) {
        const auto found = speakers_.find(slot);
        if (found != speakers_.end())
            found->second->rollback(entry, keepingSpeakers);
    }
    if (!keepingSpeakers)
        std::erase_if(speakers_, [&](const auto &item) { return !snapshot.speakers.contains(item.first); });
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot snapshot;
    for (const auto &[slot, speaker] : speakers_)
        snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions = finalizedPredictions_;
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

std::optional<int> DiarizerTimeline::chooseSlotUnlocked(std::optional<int> atIndex) const {
    if (atIndex)
        return isValidSlot(*atIndex) ? atIndex : std::nullopt;
    for (int slot = 0; slot < config_.numSpeakers(); ++slot)
        if (!speakers_.contains(slot))
            return slot;
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<int> atIndex) {
    std::lock_guard lock(mutex_);
    const auto slot = chooseSlotUnlocked(atIndex);
    if (!slot)
        return nullptr;
    auto &occupant = speakers_[*slot];
    if (occupant)
        occupant->setName(std::move(named));
    else
        occupant = std::make_shared<DiarizerSpeaker>(UUID::random(), *slot, std::move(named));
    return occupant;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<int> atIndex,
                                                                 bool transferCurrentSegment) {
    std::lock_guard lock(mutex_);
    const auto slot = chooseSlotUnlocked(atIndex);
    if (!slot || !speaker)
        return nullptr;
    auto &scratch = scratches_[static_cast<std::size_t>(*slot)];
    const auto occupant = speakers_.find(*slot);
    if (transferCurrentSegment) {
        if (scratch.speaking && occupant != speakers_.end() && occupant->second != speaker) {
            // The run goes on for the new speaker: the part of it already reported moves along.
            const std::int64_t runStart = scratch.startFrame;
            const auto moved = occupant->second->popLastIf(
                [runStart](const DiarizerSegment &segment) { return segment.startFrame >= runStart; });
            if (moved)
                speaker->append(*moved);
        }
    } else {
        scratch = SegmentScratch{};
    }
    // A record moved from another slot leaves it: listed under both, it would collect both slots' speech.
    std::erase_if(speakers_, [&](const auto &item) { return item.first != *slot && item.second == speaker; });
    speaker->reassign(*slot);
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(int atIndex, bool clearCurrentSegment) {
    std::lock_guard lock(mutex_);
    if (!isValidSlot(atIndex))
        return nullptr;
    if (clearCurrentSegment)
        scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto found = speakers_.find(atIndex);
    if (found == speakers_.end())
        return nullptr;
    auto removed = found->second;
    speakers_.erase(found);
    return removed;
}

float DiarizerTimeline::probability(int speaker, std::int64_t frame) const {
    std::lock_guard lock(mutex_);
    const int n = config_.numSpeakers();
    const auto storedRows = timelineRows(finalizedPredictions_.size(), n);
    const std::int64_t first = finalizedCursorFrame_ - storedRows;
    if (speaker < 0 || speaker >= n || frame < first || frame >= finalizedCursorFrame_)
        return std::numeric_limits<float>::quiet_NaN();
    return finalizedPredictions_[static_cast<std::size_t>(frame - first) * static_cast<std::size_t>(n) +
                                 static_cast<std::size_t>(speaker)];
}

float DiarizerTimeline::tentativeProbability(int speaker, std::int64_t frame) const {
    std::lock_guard lock(mutex_);
    const int n = config_.numSpeakers();
    const auto rows = timelineRows(tentativePredictions_.size(), n);
    if (speaker < 0 || speaker >= n || frame < finalizedCursorFrame_ || frame >= finalizedCursorFrame_ + rows)
        return std::numeric_limits<float>::quiet_NaN();
    return tentativePredictions_[static_cast<std::size_t>(frame - finalizedCursorFrame_) *
                                     static_cast<std::size_t>(n) +
                                 static_cast<std::size_t>(speaker)];
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames())
        return;
    // Counted in rows: the limit times the slot count can pass the range of a size and wrap round.
    const auto n = static_cast<std::size_t>(config_.numSpeakers());
    const std::size_t storedRows = finalizedPredictions_.size() / n;
    const auto keepRows = static_cast<std::uint64_t>(*config_.maxStoredFrames());
    if (storedRows > keepRows)
        finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                    finalizedPredictions_.begin() +
                                        static_cast<std::ptrdiff_t>((storedRows - keepRows) * n));
}

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    const auto n = static_cast<std::size_t>(config_.numSpeakers());
    if (finalized % n != 0)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedFinalizedPredictions, finalized,
                                    config_.numSpeakers());
    if (tentative % n != 0)
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedTentativePredictions, tentative,
                                    config_.numSpeakers());
}

void DiarizerTimeline::verifySnapshot(const Snapshot &snapshot) const {
    // Rows of a snapshot taken under another slot count would be read shifted from then on.
    verifyPredictionCounts(snapshot.finalizedPredictions.size(), snapshot.tentativePredictions.size());
    // The cursor counts every finalized frame, the stored ones included; the upper bound keeps frame
    // indices plus pads and minimum lengths within 64 bits.
    platform::sys::NumberCheck("DiarizerTimeline.Snapshot")
        .inRange<std::int64_t>(snapshot.numFinalizedFrames,
                               timelineRows(snapshot.finalizedPredictions.size(), config_.numSpeakers()),
                               timelineFrameIndexLimit, "numFinalizedFrames");
}

void DiarizerTimeline::emitSegment(int slot, const SegmentScratch &scratch, std::int64_t endFrame,
                                   double activitySum, std::int64_t activeFrameCount, bool isFinalized,
                                   std::vector<DiarizerSegment> &finalizedSegments,
                                   std::vector<DiarizerSegment> &tentativeSegments) {
    const auto activity =
        activeFrameCount < 1 ? 0.0f : static_cast<float>(activitySum / static_cast<double>(activeFrameCount));
    DiarizerSegment segment(slot, scratch.startFrame, endFrame, isFinalized, config_.frameDurationSeconds(),
                            activity);
    if (config_.storeSegments()) {
        auto &speaker = speakers_[slot];
        if (!speaker)
            speaker = std::make_shared<DiarizerSpeaker>(UUID::random(), slot, std::nullopt);
        speaker->append(segment);
    }
    (isFinalized ? finalizedSegments : tentativeSegments).push_back(std::move(segment));
}

void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalizedPass,
                                      bool reportTrailing, std::vector<DiarizerSegment> &finalizedSegments,
                                      std::vector<DiarizerSegment> &tentativeSegments) {
    if (isFinalizedPass && predictions.empty())
        return;
    const int n = config_.numSpeakers();
    const std::int64_t rows = timelineRows(predictions.size(), n);
    const std::int64_t cursor = finalizedCursorFrame_;
    const std::int64_t blockEnd = cursor + rows;
    const std::int64_t P = config_.onsetPadFrames();
    const std::int64_t Q = config_.offsetPadFrames();
    const std::int64_t L = P + Q + config_.minFramesOn();
    const std::int64_t finalizeBefore = blockEnd - config_.minFramesOff() - (P + Q);
    const DiarizerActivityFunction eval = evaluationFunction(config_.activityType());
    const float onset = config_.onsetThreshold();
    const float offset = config_.offsetThreshold();

    for (int slot = 0; slot < n; ++slot) {
        SegmentScratch s = scratches_[static_cast<std::size_t>(slot)];
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::int64_t f = cursor + r;
            const float x = predictions[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) +
                                        static_cast<std::size_t>(slot)];
            if (!s.speaking) {
                if (!(x > onset)) // NaN is never an onset
                    continue;
                s.unmergedStartFrame = f - P;
                s.unmergedActivitySum = eval(x);
                s.unmergedActiveFrameCount = 1;
                s.speaking = true;
                if (s.hasSegment) {
                    if (s.endFrame + config_.minFramesOff() < s.unmergedStartFrame) {
                        emitSegment(slot, s, s.endFrame, s.activitySum, s.activeFrameCount, isFinalizedPass,
                                    finalizedSegments, tentativeSegments);
                        s.activitySum = 0.0;
                        s.activeFrameCount = 0;
                        s.startFrame = s.unmergedStartFrame;
                    }
                    s.hasSegment = false;
                } else {
                    s.startFrame = s.unmergedStartFrame;
                }
            } else if (x >= offset) {
                s.unmergedActivitySum += eval(x);
                s.unmergedActiveFrameCount += 1;
            } else { // below the offset threshold, or NaN
                s.speaking = false;
                const std::int64_t end = f + Q;
                if (end >= s.unmergedStartFrame + L) {
                    s.activitySum += s.unmergedActivitySum;
                    s.activeFrameCount += s.unmergedActiveFrameCount;
                    s.endFrame = end;
                    s.hasSegment = true;
                } else {
                    s.hasSegment = s.endFrame >= s.startFrame + L;
                }
            }
        }

        if (isFinalizedPass) {
            if (s.hasSegment && s.endFrame < finalizeBefore) {
                emitSegment(slot, s, s.endFrame, s.activitySum, s.activeFrameCount, true, finalizedSegments,
                            tentativeSegments);
                s.activitySum = 0.0;
                s.activeFrameCount = 0;
                s.hasSegment = false;
            }
            scratches_[static_cast<std::size_t>(slot)] = s;
            continue;
        }
        if (s.hasSegment)
            emitSegment(slot, s, s.endFrame, s.activitySum, s.activeFrameCount, false, finalizedSegments,
                        tentativeSegments);
        if (s.speaking && reportTrailing) {
            const std::int64_t end = blockEnd + Q;
            if (end < s.startFrame + L)
                continue;
            if (end >= s.unmergedStartFrame + L)
                emitSegment(slot, s, end, s.activitySum + s.unmergedActivitySum,
                            s.activeFrameCount + s.unmergedActiveFrameCount, false, finalizedSegments,
                            tentativeSegments);
            else // too short alone, but merged into a long enough waiting segment
                emitSegment(slot, s, s.endFrame, s.activitySum, s.activeFrameCount, false, finalizedSegments,
                            tentativeSegments);
        }
    }
}

} // namespace DuzezorEduzu
