#include "platform/desktop/X11KeyEvents.h"

#include "platform/desktop/XEventThread.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <array>
#include <atomic>
#include <bitset>

namespace platform::desktop {

namespace {

// The chord's modifier for a key's base symbol; 0 for Caps Lock, Num Lock and every other key.
uint32_t chordModifierOf(KeySym symbol) {
    switch (symbol) {
    case XK_Shift_L:
    case XK_Shift_R:
        return modifier::shift;
    case XK_Control_L:
    case XK_Control_R:
        return modifier::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return modifier::option;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
        return modifier::command;
    default:
        return 0;
    }
}

bool isLockKey(KeySym symbol) {
    return symbol == XK_Caps_Lock || symbol == XK_Num_Lock;
}

} // namespace

struct X11KeyEvents::State {
    std::array<uint32_t, 256> modifierOfKey{};
    std::bitset<256> lockKeys;
    std::bitset<256> held;
    uint32_t lastReported = 0;
    int xiOpcode = -1;
    Handlers handlers;
    // Cleared by unwatch on the main loop: handlers already posted then find it off and return.
    std::atomic<bool> active{true};

    uint32_t heldModifiers() const {
        uint32_t set = 0;
        for (size_t code = 0; code < held.size(); ++code)
            if (held[code])
                set |= modifierOfKey[code];
        return set;
    }
};

X11KeyEvents::X11KeyEvents(sys::RunLoop &loop) : loop_(loop) {}

X11KeyEvents::~X11KeyEvents() {
    unwatch();
}

bool X11KeyEvents::available() const {
    return thread_ && thread_->alive();
}

void X11KeyEvents::unwatch() {
    if (state_)
        state_->active = false;
    thread_.reset();
    state_.reset();
}

bool X11KeyEvents::watch(Handlers handlers) {
    if (thread_ && thread_->alive())
        return false;
    unwatch(); // a watch whose server went away
    auto connection = XConnection::open();
    if (!connection)
        return false;
    Display *display = connection->display();
    int event = 0, error = 0, opcode = 0;
    int major = 2, minor = 2; // raw events during grabs need 2.1 or later
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success)
        return false;

    auto state = std::make_shared<State>();
    state->xiOpcode = opcode;
    state->handlers = std::move(handlers);
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    for (int code = minCode; code <= maxCode && code < 256; ++code) {
        const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
        state->modifierOfKey[code] = chordModifierOf(symbol);
        state->lockKeys[code] = isLockKey(symbol);
    }
    // The keys already down when the watch starts.
    char keymap[32] = {};
    XQueryKeymap(display, keymap);
    for (int code = 0; code < 256; ++code)
        if (keymap[code / 8] & (1 << (code % 8)))
            state->held[code] = true;
    state->lastReported = state->heldModifiers();

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask events{XIAllMasterDevices, sizeof mask, mask};
    if (connection->checked([&] { XISelectEvents(display, connection->root(), &events, 1); }) != 0)
        return false;

    state_ = state;
    sys::RunLoop *loop = &loop_;
    XConnection *raw = connection.get();
    auto onLost = [state, loop] {
        loop->post([state] {
            if (state->active.exchange(false) && state->handlers.onLost)
                state->handlers.onLost();
        });
    };
    thread_ = std::make_unique<XEventThread>(
        std::move(connection),
        [state, loop, raw](const XEvent &e) {
            XEvent copy = e;
            XGenericEventCookie *cookie = &copy.xcookie;
            if (copy.type != GenericEvent || cookie->extension != state->xiOpcode)
                return;
            if (!XGetEventData(raw->display(), cookie))
                return;
            const auto *raw_event = static_cast<const XIRawEvent *>(cookie->data);
            const int code = raw_event->detail;
            const bool press = cookie->evtype == XI_RawKeyPress;
            XFreeEventData(raw->display(), cookie);
            if (code < 0 || code >= 256 || state->lockKeys[code])
                return;
            const uint32_t bit = state->modifierOfKey[code];
            if (bit == 0) {
                if (press)
                    loop->post([state] {
                        if (state->active)
                            state->handlers.onKeyDown();
                    });
                return;
            }
            state->held[code] = press;
            const uint32_t now = state->heldModifiers();
            if (now == state->lastReported)
                return;
            state->lastReported = now;
            loop->post([state, now] {
                if (state->active)
                    state->handlers.onModifiers(now);
            });
        },
        onLost);
    return true;
}

} // namespace platform::desktop
