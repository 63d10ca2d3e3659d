#include "platform/desktop/XEventThread.h"

#include <X11/Xlib.h>
#include <condition_variable>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::desktop {

XEventThread::XEventThread(std::unique_ptr<XConnection> connection,
                           std::function<void(const _XEvent &)> onEvent, std::function<void()> onLost)
    : connection_(std::move(connection)), onEvent_(std::move(onEvent)), onLost_(std::move(onLost)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { loop(); });
}

XEventThread::~XEventThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void XEventThread::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void XEventThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake();
}

bool XEventThread::run(std::function<void()> work, std::chrono::milliseconds limit) {
    if (!alive())
        return false;
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto completion = std::make_shared<Completion>();
    post([completion, work = std::move(work)] {
        work();
        std::lock_guard lock(completion->mutex);
        completion->done = true;
        completion->changed.notify_all();
    });
    std::unique_lock lock(completion->mutex);
    return completion->changed.wait_for(lock, limit, [&] { return completion->done || ended_.load(); }) &&
           completion->done;
}

void XEventThread::loop() {
    Display *display = connection_->display();
    while (connection_->alive()) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            work.swap(work_);
        }
        for (auto &item : work)
            if (connection_->alive())
                item();
        while (connection_->alive() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            onEvent_(event);
        }
        if (!connection_->alive())
            break;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !work_.empty())
                continue;
        }
        pollfd waitable[2] = {{connection_->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(waitable, 2, -1) > 0 && (waitable[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
        }
        if (waitable[0].revents & (POLLHUP | POLLERR))
            XPending(display); // lets Xlib see the loss and mark the connection broken
    }
    ended_ = true;
    {
        std::lock_guard lock(mutex_);
        work_.clear();
    }
    if (!connection_->alive() && onLost_)
        onLost_();
}

} // namespace platform::desktop
