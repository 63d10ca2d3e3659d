#pragma once
#include "HarkenerCore/LiveAudioSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace harkener {

// Samples served as if they grew by given counts, one count per poll of the loop: the live-cutting
// test of a recorded meeting.
class ReplaySource : public HarkenerCore::LiveAudioSource {
public:
    // Called once, by the poll after the last count.
    virtual void setExhaustionCallback(std::function<void()> callback) = 0;
    // Every position before which the loop discarded samples while the source ran, in order.
    virtual std::vector<int64_t> cuts() = 0;
};

using ReplaySourceFactory =
    std::function<std::shared_ptr<ReplaySource>(std::vector<float> samples, std::vector<int64_t> counts)>;

} // namespace harkener
