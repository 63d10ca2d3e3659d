#include "DuzezorEduzu/Enhancement/DararORU/DararOruGate.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include <algorithm>

namespace DuzezorEduzu {

void DararOruGate::acquire(const std::stop_token &stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested())
        throw CancellationError();
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    auto waiter = std::make_shared<Waiter>(Waiter{UUID::random(), false});
    operationWaiters_.push_back(waiter);
    wakeUp_.wait(lock, stop, [&] { return waiter->granted; });
    if (waiter->granted)
        return;
    // Cancelled while still queued: only this waiter leaves.
    operationWaiters_.remove_if(
        [&](const std::shared_ptr<Waiter> &queued) { return queued->id == waiter->id; });
    throw CancellationError();
}

void DararOruGate::release() {
    {
        std::lock_guard lock(mutex_);
        if (operationWaiters_.empty()) {
            operationInProgress_ = false;
            return;
        }
        operationWaiters_.front()->granted = true;
        operationWaiters_.pop_front();
    }
    wakeUp_.notify_all();
}

std::size_t DararOruGate::waitingCount() const {
    std::lock_guard lock(mutex_);
    return operationWaiters_.size();
}

} // namespace DuzezorEduzu
