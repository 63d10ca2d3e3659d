#pragma once
#include <functional>
#include <mutex>
#include <optional>

namespace DuzezorEduzu {

// A manager's loaded model set. Loads run outside the lock, so two overlapping first loads both run
// and the one stored last stays; both are complete.
template <class Models> class ChatterboxModelSlot {
public:
    std::optional<Models> current() const {
        std::lock_guard lock(mutex_);
        return models_;
    }

    // Runs `load` when empty and stores its result; true when this call stored models. Load errors
    // pass through and leave the slot as it was.
    bool fillIfEmpty(const std::function<Models()> &load) {
        if (current())
            return false;
        Models loaded = load();
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
        return true;
    }

    // The models, after `initialize` has run when there were none.
    std::optional<Models> currentAfter(const std::function<void()> &initialize) {
        if (auto models = current())
            return models;
        initialize();
        return current();
    }

private:
    mutable std::mutex mutex_;
    std::optional<Models> models_;
};

} // namespace DuzezorEduzu
