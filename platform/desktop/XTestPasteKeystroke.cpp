#include "platform/desktop/XTestPasteKeystroke.h"

#include "platform/desktop/XConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::desktop {

namespace {

bool heldKeyWouldChangePaste(KeySym symbol) {
    switch (symbol) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
    case XK_ISO_Level3_Shift:
        return true;
    default:
        return false;
    }
}

// V's place on the standard layout, for layouts where no key gives v.
constexpr KeyCode standardVKeyCode = 55;

} // namespace

XTestPasteKeystroke::XTestPasteKeystroke() = default;
XTestPasteKeystroke::~XTestPasteKeystroke() = default;

bool XTestPasteKeystroke::available() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->alive())
        return true;
    connection_ = XConnection::open();
    int event = 0, error = 0, major = 0, minor = 0;
    if (connection_ && !XTestQueryExtension(connection_->display(), &event, &error, &major, &minor))
        connection_.reset();
    return connection_ != nullptr;
}

void XTestPasteKeystroke::send() {
    if (!available())
        return;
    std::lock_guard lock(mutex_);
    XConnection &x = *connection_;
    Display *display = x.display();
    char keymap[32] = {};
    XQueryKeymap(display, keymap);
    for (int code = 8; code < 256; ++code) {
        if (!(keymap[code / 8] & (1 << (code % 8))))
            continue;
        if (heldKeyWouldChangePaste(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0)))
            XTestFakeKeyEvent(display, static_cast<unsigned int>(code), False, CurrentTime);
    }
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    KeyCode v = XKeysymToKeycode(display, XK_v);
    if (v == 0)
        v = standardVKeyCode;
    // An event the server refuses is skipped; the rest still go.
    x.checked([&] {
        if (control != 0)
            XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, v, True, CurrentTime);
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        if (control != 0)
            XTestFakeKeyEvent(display, control, False, CurrentTime);
    });
}

} // namespace platform::desktop
