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

bool XTestPasteKeystroke::openLocked() {
    if (connection_ && connection_->alive())
        return true;
    connection_ = XConnection::open();
    if (!connection_)
        return false;
    Display *display = connection_->display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        connection_.reset();
        return false;
    }
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    pasteChangers_.reset();
    for (int code = minCode; code <= maxCode && code < 256; ++code)
        pasteChangers_[code] =
            heldKeyWouldChangePaste(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
    control_ = XKeysymToKeycode(display, XK_Control_L);
    v_ = XKeysymToKeycode(display, XK_v);
    if (v_ == 0)
        v_ = standardVKeyCode;
    if (!connection_->alive()) {
        connection_.reset();
        return false;
    }
    return true;
}

bool XTestPasteKeystroke::available() {
    std::lock_guard lock(mutex_);
    return openLocked();
}

bool XTestPasteKeystroke::send() {
    std::lock_guard lock(mutex_);
    if (!openLocked())
        return false;
    XConnection &x = *connection_;
    Display *display = x.display();
    char keymap[32] = {};
    XQueryKeymap(display, keymap);
    if (!x.alive())
        return false;
    // An event the server refuses is skipped; the rest still go.
    x.checked([&] {
        for (int code = 8; code < 256; ++code)
            if ((keymap[code / 8] & (1 << (code % 8))) && pasteChangers_[code])
                XTestFakeKeyEvent(display, static_cast<unsigned int>(code), False, CurrentTime);
        if (control_ != 0)
            XTestFakeKeyEvent(display, control_, True, CurrentTime);
        XTestFakeKeyEvent(display, v_, True, CurrentTime);
        XTestFakeKeyEvent(display, v_, False, CurrentTime);
        if (control_ != 0)
            XTestFakeKeyEvent(display, control_, False, CurrentTime);
    });
    return x.alive();
}

} // namespace platform::desktop
