#pragma once
#include <atomic>
#include <cstdint>

namespace platform::sys {

// Counts the resets (a cleanup, an unload) of its owner, so a load that began before one publishes
// nothing after it: the load takes a mark at its start and publishes only while the mark is current,
// the check and the publishing under the owner's lock, which every advance() holds too. Atomic, so a
// mark may also be taken outside that lock.
class ResetCount {
public:
    class Mark {
        friend class ResetCount;
        std::uint64_t resets_ = 0;
    };

    Mark mark() const {
        Mark taken;
        taken.resets_ = resets_.load();
        return taken;
    }
    // No reset since the mark was taken.
    bool isCurrent(const Mark &mark) const { return resets_.load() == mark.resets_; }
    void advance() { ++resets_; }

private:
    std::atomic<std::uint64_t> resets_{0};
};

} // namespace platform::sys
