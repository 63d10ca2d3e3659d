#pragma once
#include "harkener-speech/ReplaySource.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace harkener {

// A recording replayed as if it grew by scripted counts: the i-th look at the count sees
// min(counts[i], all samples); the look after the last count calls the exhaustion callback (once,
// with the source's lock held, so it must not call back in) and, like every later look, sees the
// highest discarded position, so the loop finds no new audio.
class ScriptedReplaySource final : public ReplaySource {
public:
    ScriptedReplaySource(std::vector<float> samples, std::vector<int64_t> counts);

    void start() override {}
    int64_t stop() override;
    int64_t sampleCount() override;
    std::vector<float> samples(int64_t from, int64_t to) override;
    void discard(int64_t before) override;
    void setExhaustionCallback(std::function<void()> callback) override;
    std::vector<int64_t> cuts() override;

private:
    const std::vector<float> all_; // never changes: read without the lock
    const std::vector<int64_t> counts_;
    std::mutex mutex_;
    std::size_t calls_ = 0;
    int64_t committed_ = 0;
    bool stopped_ = false;
    std::vector<int64_t> cuts_;
    std::function<void()> exhausted_;
};

} // namespace harkener
