#pragma once
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>

namespace DuzezorEduzu {

// A first-in, first-out gate that admits one operation at a time. Releasing hands the gate straight
// to the oldest waiter, so no newcomer gets in between. A waiter whose stop token fires leaves the
// queue (the others keep their order) and fails with CancellationError.
class DararOruGate {
public:
    // Fails with CancellationError when the token has fired, before queueing or while queued.
    void acquire(const std::stop_token &stop);
    void release();
    std::size_t waitingCount() const;

private:
    struct Waiter {
        UUID id;
        bool granted = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any wakeUp_;
    bool operationInProgress_ = false;
    std::list<std::shared_ptr<Waiter>> operationWaiters_;
};

} // namespace DuzezorEduzu
