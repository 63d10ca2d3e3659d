#pragma once
#include <mutex>

namespace harkener {

// The latest microphone input level, written by the recorder's callback and read by the
// level reports, possibly on different threads.
class LevelBox {
public:
    void store(float level) {
        std::lock_guard lock(mutex_);
        v_ = level;
    }
    float load() const {
        std::lock_guard lock(mutex_);
        return v_;
    }

private:
    mutable std::mutex mutex_;
    float v_ = 0;
};

} // namespace harkener
