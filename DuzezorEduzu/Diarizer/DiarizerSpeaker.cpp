#include "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"

namespace DuzezorEduzu {

namespace {

// Summed in double: over a long meeting a float total loses a little of every short segment.
float speakerDurationOf(const std::vector<DiarizerSegment> &segments) {
    double total = 0.0;
    for (const auto &segment : segments)
        total += static_cast<double>(segment.duration());
    return static_cast<float>(total);
}

std::int64_t speakerFramesOf(const std::vector<DiarizerSegment> &segments) {
    std::int64_t total = 0;
    for (const auto &segment : segments)
        total += segment.length();
    return total;
}

std::optional<DiarizerSegment> speakerPopBack(std::vector<DiarizerSegment> &segments) {
    if (segments.empty())
        return std::nullopt;
    DiarizerSegment last = segments.back();
    segments.pop_back();
    return last;
}

} // namespace

DiarizerSpeaker::DiarizerSpeaker(UUID id, int index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot &snapshot)
    : id_(UUID::random()), name_(snapshot.name), index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments), tentativeSegments_(snapshot.tentativeSegments) {}

// The name and slot are read and written under the lock too, so that a caller reading a shared
// record while the timeline renames or moves it never sees a torn string.
std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

int DiarizerSpeaker::index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

void DiarizerSpeaker::setIndex(int index) {
    std::lock_guard lock(mutex_);
    index_ = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard lock(mutex_);
    return finalizedSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard lock(mutex_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard lock(mutex_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard lock(mutex_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

std::size_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard lock(mutex_);
    return finalizedSegments_.size() + tentativeSegments_.size();
}

std::size_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard lock(mutex_);
    return finalizedSegments_.size();
}

std::size_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard lock(mutex_);
    return tentativeSegments_.size();
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard lock(mutex_);
    if (!tentativeSegments_.empty())
        return tentativeSegments_.back();
    if (!finalizedSegments_.empty())
        return finalizedSegments_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard lock(mutex_);
    return speakerDurationOf(finalizedSegments_) + speakerDurationOf(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return speakerDurationOf(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return speakerDurationOf(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return speakerFramesOf(finalizedSegments_) + speakerFramesOf(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return speakerFramesOf(finalizedSegments_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return speakerFramesOf(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    setName(std::move(name));
}

void DiarizerSpeaker::reassign(int toSlot) {
    setIndex(toSlot);
}

void DiarizerSpeaker::finalize() {
    std::lock_guard lock(mutex_);
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard lock(mutex_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot &snapshot, bool keepingName) {
    std::lock_guard lock(mutex_);
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
    if (!keepingName)
        name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard lock(mutex_);
    if (keepingCapacity)
        tentativeSegments_.clear();
    else
        std::vector<DiarizerSegment>().swap(tentativeSegments_);
}

void DiarizerSpeaker::appendTentative(const DiarizerSegment &segment) {
    std::lock_guard lock(mutex_);
    tentativeSegments_.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment &segment) {
    std::lock_guard lock(mutex_);
    finalizedSegments_.push_back(segment);
}

void DiarizerSpeaker::append(const DiarizerSegment &segment) {
    std::lock_guard lock(mutex_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard lock(mutex_);
    return speakerPopBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard lock(mutex_);
    return speakerPopBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard lock(mutex_);
    return speakerPopBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard lock(mutex_);
    return popLastUnlocked();
}

std::optional<DiarizerSegment>
DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment &)> &predicate) {
    // The predicate runs outside the lock so that it may read this record; the segment is removed
    // only when it is still the last one afterwards.
    const std::optional<DiarizerSegment> last = lastSegment();
    if (!last || !predicate(*last))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto &list = !tentativeSegments_.empty() ? tentativeSegments_ : finalizedSegments_;
    if (list.empty() || list.back().id() != last->id())
        return std::nullopt;
    return speakerPopBack(list);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastUnlocked() {
    if (!tentativeSegments_.empty())
        return speakerPopBack(tentativeSegments_);
    return speakerPopBack(finalizedSegments_);
}

} // namespace DuzezorEduzu
