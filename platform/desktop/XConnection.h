#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;
union _XEvent;

namespace platform::desktop {

// One connection to the X server, used by one thread at a time. Xlib's default handlers would end
// the process on a refused request or a lost server; here a refused request is recorded for the
// call that made it and a lost server only marks the connection broken, so its owner stops using it.
class XConnection {
public:
    // Opens $DISPLAY (or `name`); nullptr when there is no display to open.
    static std::unique_ptr<XConnection> open(const std::string &name = {});
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    _XDisplay *display() const { return display_; }
    unsigned long root() const;
    // False once the server has gone away.
    bool alive() const { return !broken_.load(); }
    int fd() const;

    unsigned long atom(const char *name) const;
    std::string atomName(unsigned long atom) const;

    // Runs `requests` and waits for the server's answer; returns the X error code the requests
    // caused (0 when none). The first error of the span is kept.
    int checked(const std::function<void()> &requests);

    // Waits until an event matching `wanted` is queued, taking it out into `event`, reading from the
    // server as needed; other events stay queued. False at the deadline or when the server is gone.
    bool waitForEvent(const std::function<bool(const _XEvent &)> &wanted, _XEvent &event,
                      std::chrono::steady_clock::time_point deadline);

    // A server time for selection ownership: the time of a property change on `window`.
    unsigned long serverTime(unsigned long window);

private:
    explicit XConnection(_XDisplay *display);
    static void onIoExit(_XDisplay *display, void *self);

    _XDisplay *display_;
    std::atomic<bool> broken_{false};
};

} // namespace platform::desktop
