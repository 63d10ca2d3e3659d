#include "harkener-speech/Meetings/ScriptedReplaySource.h"

#include <algorithm>

namespace harkener {

ScriptedReplaySource::ScriptedReplaySource(std::vector<float> samples, std::vector<int64_t> counts)
    : all_(std::move(samples)), counts_(std::move(counts)) {}

int64_t ScriptedReplaySource::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    return static_cast<int64_t>(all_.size());
}

int64_t ScriptedReplaySource::sampleCount() {
    std::lock_guard lock(mutex_);
    const std::size_t i = calls_++;
    if (i < counts_.size())
        return std::min(counts_[i], static_cast<int64_t>(all_.size()));
    if (i == counts_.size() && exhausted_)
        exhausted_();
    return committed_;
}

std::vector<float> ScriptedReplaySource::samples(int64_t from, int64_t to) {
    const int64_t lower = std::max<int64_t>(from, 0);
    const int64_t upper = std::min(to, static_cast<int64_t>(all_.size()));
    if (lower >= upper)
        return {};
    return std::vector<float>(all_.begin() + lower, all_.begin() + upper);
}

void ScriptedReplaySource::discard(int64_t before) {
    std::lock_guard lock(mutex_);
    if (before > committed_ && !stopped_)
        cuts_.push_back(before);
    committed_ = std::max(committed_, before);
}

void ScriptedReplaySource::setExhaustionCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    exhausted_ = std::move(callback);
}

std::vector<int64_t> ScriptedReplaySource::cuts() {
    std::lock_guard lock(mutex_);
    return cuts_;
}

} // namespace harkener
