#include "platform/desktop/X11EscapeHotKey.h"

#include "platform/desktop/XEventThread.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <atomic>
#include <mutex>

namespace platform::desktop {

struct X11EscapeHotKey::State {
    std::mutex mutex;
    std::function<void()> onPress;
    unsigned int escapeCode = 0;
    bool grabbed = false; // used on the thread only
};

namespace {

// Caps Lock is Lock; Num Lock is Mod2 on every common layout.
constexpr unsigned int escapeLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

} // namespace

X11EscapeHotKey::X11EscapeHotKey(sys::RunLoop &loop) : loop_(loop), state_(std::make_shared<State>()) {
    auto connection = XConnection::open();
    if (!connection)
        return;
    state_->escapeCode = XKeysymToKeycode(connection->display(), XK_Escape);
    auto state = state_;
    sys::RunLoop *runLoop = &loop_;
    thread_ = std::make_unique<XEventThread>(std::move(connection), [state, runLoop](const XEvent &e) {
        if (e.type != KeyPress || e.xkey.keycode != state->escapeCode)
            return;
        runLoop->post([state] {
            std::function<void()> handler;
            {
                std::lock_guard lock(state->mutex);
                if (!state->grabbed)
                    return; // a press still queued after the key was given back
                handler = state->onPress;
            }
            if (handler)
                handler();
        });
    });
}

X11EscapeHotKey::~X11EscapeHotKey() {
    unregisterKey();
    thread_.reset();
}

bool X11EscapeHotKey::available() const {
    return thread_ && thread_->alive();
}

void X11EscapeHotKey::setOnPress(std::function<void()> onPress) {
    std::lock_guard lock(state_->mutex);
    state_->onPress = std::move(onPress);
}

bool X11EscapeHotKey::registerKey() {
    if (!thread_ || state_->escapeCode == 0)
        return false;
    // Shared, since the work may finish after a timed-out wait.
    auto granted = std::make_shared<std::atomic<bool>>(false);
    auto state = state_;
    XEventThread *thread = thread_.get();
    thread_->run([granted, state, thread] {
        {
            std::lock_guard lock(state->mutex);
            if (state->grabbed) {
                *granted = true;
                return;
            }
        }
        XConnection &x = thread->connection();
        const int error = x.checked([&] {
            for (unsigned int mask : escapeLockMasks)
                XGrabKey(x.display(), static_cast<int>(state->escapeCode), mask, x.root(), False,
                         GrabModeAsync, GrabModeAsync);
        });
        if (error != 0) {
            // Another client holds Escape: give back whatever part was granted.
            for (unsigned int mask : escapeLockMasks)
                XUngrabKey(x.display(), static_cast<int>(state->escapeCode), mask, x.root());
            x.checked([] {});
            return;
        }
        std::lock_guard lock(state->mutex);
        state->grabbed = true;
        *granted = true;
    });
    return *granted;
}

void X11EscapeHotKey::unregisterKey() {
    if (!thread_)
        return;
    auto state = state_;
    XEventThread *thread = thread_.get();
    thread_->run([state, thread] {
        {
            std::lock_guard lock(state->mutex);
            if (!state->grabbed)
                return;
            state->grabbed = false;
        }
        XConnection &x = thread->connection();
        x.checked([&] {
            for (unsigned int mask : escapeLockMasks)
                XUngrabKey(x.display(), static_cast<int>(state->escapeCode), mask, x.root());
        });
    });
}

} // namespace platform::desktop
