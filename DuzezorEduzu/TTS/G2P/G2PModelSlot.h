#pragma once
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/sys/LoadInFlight.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace DuzezorEduzu {

// A G2P network's models for the cache folder of the moment, loaded once for all callers with no lock
// held: a caller's stop ends its own wait on another caller's load (CancellationError), and a folder
// that moved meanwhile is loaded anew. `Loaded` holds the folder it came from as `folder`.
template <class Loaded> class G2PModelSlot {
public:
    using Ptr = std::shared_ptr<const Loaded>;
    using Load = std::function<Ptr(const std::filesystem::path &folder)>;

    explicit G2PModelSlot(Load load) : load_(std::move(load)) {}
    G2PModelSlot(const G2PModelSlot &) = delete;
    G2PModelSlot &operator=(const G2PModelSlot &) = delete;

    Ptr get(const std::filesystem::path &folder, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (loaded_ && loaded_->folder == folder)
                return loaded_;
            Ptr got = loading_.join(
                lock, stop, [this, folder](std::stop_token) { return load_(folder); },
                [this](const Ptr &models) { loaded_ = models; }, [] { throw CancellationError(); });
            if (got->folder == folder)
                return got;
            // The load this caller joined was of the folder of before.
            lock.lock();
        }
    }

private:
    const Load load_;
    std::mutex mutex_; // guards loaded_ and the load slot, never held across a load
    Ptr loaded_;
    // Last: it stops and waits for a running load before the members it uses go.
    platform::sys::LoadInFlight<Ptr> loading_;
};

} // namespace DuzezorEduzu
