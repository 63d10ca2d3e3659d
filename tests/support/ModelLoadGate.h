#pragma once
#include "platform/coreml/PredictionHook.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace test_support {

// Holds every load of a model folder with the given name where it starts, until release(); loads of
// other folders pass. Lets a test act on an object while one of its model loads is still running.
class ModelLoadGate {
public:
    explicit ModelLoadGate(std::string heldFolderName) : state_(std::make_shared<State>()) {
        platform::coreml::setLoadHookForTesting(
            [state = state_, held = std::move(heldFolderName)](const std::filesystem::path &url) {
                if (url.filename() != held)
                    return;
                std::unique_lock lock(state->mutex);
                ++state->entered;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
    }
    ~ModelLoadGate() {
        release();
        platform::coreml::setLoadHookForTesting({});
    }
    ModelLoadGate(const ModelLoadGate &) = delete;
    ModelLoadGate &operator=(const ModelLoadGate &) = delete;

    // True once `count` loads have reached the gate; false when none came within the bound.
    bool waitForHeld(int count = 1, std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, bound, [&] { return state_->entered >= count; });
    }
    // Lets the held loads and every later one through.
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace test_support
