#include "harkener-speech/JobGate.h"

namespace harkener {

JobGate &JobGate::shared() {
    static JobGate *gate = new JobGate(); // outlives every job thread
    return *gate;
}

bool JobGate::tryTakeHelper() {
    std::lock_guard lock(mutex_);
    if (dictation_)
        return false;
    helper_ = true;
    return true;
}

bool JobGate::tryTakeDictation() {
    std::lock_guard lock(mutex_);
    if (helper_)
        return false;
    dictation_ = true;
    return true;
}

void JobGate::setHelper(bool running) {
    std::lock_guard lock(mutex_);
    helper_ = running;
}

void JobGate::setDictation(bool running) {
    std::lock_guard lock(mutex_);
    dictation_ = running;
}

bool JobGate::helper() const {
    std::lock_guard lock(mutex_);
    return helper_;
}

bool JobGate::dictation() const {
    std::lock_guard lock(mutex_);
    return dictation_;
}

} // namespace harkener
