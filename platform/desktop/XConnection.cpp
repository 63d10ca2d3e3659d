#include "platform/desktop/XConnection.h"

#include "platform/desktop/DesktopLog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <mutex>
#include <poll.h>
#include <vector>

namespace platform::desktop {

namespace {

// Xlib reports errors to one process-wide handler on the thread that reads the reply; each
// connection is used by one thread, so the error belongs to that thread's current call.
thread_local int xConnectionLastError = 0;

int recordXError(Display *, XErrorEvent *event) {
    if (xConnectionLastError == 0)
        xConnectionLastError = event->error_code;
    return 0;
}

// Returning lets the per-connection exit handler run instead of the default exit.
int quietXIoError(Display *) {
    return 0;
}

void installXHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(recordXError);
        XSetIOErrorHandler(quietXIoError);
    });
}

} // namespace

std::unique_ptr<XConnection> XConnection::open(const std::string &name) {
    installXHandlersOnce();
    Display *display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display)
        return nullptr;
    return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(_XDisplay *display) : display_(display) {
    XSetIOErrorExitHandler(display_, &XConnection::onIoExit, this);
}

XConnection::~XConnection() {
    if (alive()) {
        XCloseDisplay(display_);
        return;
    }
    // Xlib keeps a lost connection locked for the thread that met the loss: closing it from another
    // thread would wait for ever. Its memory is kept instead, once per loss, in a list that is never
    // destroyed, so it stays reachable until the process ends.
    static auto *lostMutex = new std::mutex;
    static auto *lost = new std::vector<Display *>;
    std::lock_guard lock(*lostMutex);
    lost->push_back(display_);
}

void XConnection::onIoExit(_XDisplay *, void *self) {
    auto *connection = static_cast<XConnection *>(self);
    if (!connection->broken_.exchange(true))
        desktopLog(sys::SystemLogType::error, "the X server connection was lost");
}

unsigned long XConnection::root() const {
    return DefaultRootWindow(display_);
}

int XConnection::fd() const {
    return ConnectionNumber(display_);
}

unsigned long XConnection::atom(const char *name) const {
    return XInternAtom(display_, name, False);
}

std::string XConnection::atomName(unsigned long atom) const {
    if (atom == None || !alive())
        return {};
    const int saved = xConnectionLastError;
    char *name = XGetAtomName(display_, atom);
    xConnectionLastError = saved;
    if (!name)
        return {};
    std::string result = name;
    XFree(name);
    return result;
}

int XConnection::checked(const std::function<void()> &requests) {
    const int outer = xConnectionLastError;
    xConnectionLastError = 0;
    requests();
    if (alive())
        XSync(display_, False);
    const int error = alive() ? xConnectionLastError : BadImplementation;
    xConnectionLastError = outer;
    return error;
}

bool XConnection::waitForEvent(const std::function<bool(const _XEvent &)> &wanted, _XEvent &event,
                               std::chrono::steady_clock::time_point deadline) {
    auto predicate = [](Display *, XEvent *candidate, XPointer arg) -> Bool {
        return (*reinterpret_cast<const std::function<bool(const _XEvent &)> *>(arg))(*candidate) ? True
                                                                                                  : False;
    };
    auto *arg = reinterpret_cast<XPointer>(const_cast<std::function<bool(const _XEvent &)> *>(&wanted));
    while (alive()) {
        XFlush(display_);
        if (XCheckIfEvent(display_, &event, predicate, arg))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{fd(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count()) + 1) > 0 && alive())
            XEventsQueued(display_, QueuedAfterReading); // reads what arrived; a lost server marks broken
    }
    return false;
}

unsigned long XConnection::serverTime(unsigned long window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    XSelectInput(display_, window, attributes.your_event_mask | PropertyChangeMask);
    const Atom property = atom("HARKENER_TIME");
    XChangeProperty(display_, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool seen = waitForEvent(
        [window, property](const XEvent &e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property;
        },
        event, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    return seen ? event.xproperty.time : CurrentTime;
}

} // namespace platform::desktop
