#pragma once
#include "platform/desktop/XConnection.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::desktop {

// A thread that owns one X connection: it hands each event to `onEvent` and runs work posted from
// other threads, so the connection is only ever used there. It ends when the server goes away,
// and then calls `onLost` on the thread (never when it is stopped by its owner).
class XEventThread {
public:
    XEventThread(std::unique_ptr<XConnection> connection, std::function<void(const _XEvent &)> onEvent,
                 std::function<void()> onLost = {});
    ~XEventThread();
    XEventThread(const XEventThread &) = delete;
    XEventThread &operator=(const XEventThread &) = delete;

    // Runs `work` on the thread and waits for it; false when it did not finish within `limit`
    // or the thread has ended (the work then does not run, or its result is dropped).
    bool run(std::function<void()> work, std::chrono::milliseconds limit = std::chrono::seconds(2));
    // Queues `work` without waiting.
    void post(std::function<void()> work);
    bool alive() const { return connection_->alive() && !ended_; }
    // The connection, for use from the thread only.
    XConnection &connection() { return *connection_; }

private:
    void loop();
    void wake();

    std::unique_ptr<XConnection> connection_;
    std::function<void(const _XEvent &)> onEvent_;
    std::function<void()> onLost_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

} // namespace platform::desktop
