#include "tests/support/XTestKeyboard.h"

#include "platform/desktop/XConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unicode/utf8.h>

namespace test_support {

XTestKeyboard::XTestKeyboard() : connection_(platform::desktop::XConnection::open()) {}
XTestKeyboard::~XTestKeyboard() = default;

void XTestKeyboard::key(unsigned int code, bool down) {
    XTestFakeKeyEvent(connection_->display(), code, down ? True : False, CurrentTime);
    XFlush(connection_->display());
}

unsigned int XTestKeyboard::codeOf(unsigned long keysym) {
    Display *display = connection_->display();
    if (KeyCode code = XKeysymToKeycode(display, keysym); code != 0)
        return code;
    // Borrow the highest key code for a symbol no key gives.
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, maxCode, 2, symbols, 1);
    XSync(display, False);
    return static_cast<unsigned int>(maxCode);
}

void XTestKeyboard::press(const std::string &keysym) {
    key(codeOf(XStringToKeysym(keysym.c_str())), true);
}
void XTestKeyboard::release(const std::string &keysym) {
    key(codeOf(XStringToKeysym(keysym.c_str())), false);
}

void XTestKeyboard::tap(const std::string &keysym) {
    press(keysym);
    release(keysym);
}

void XTestKeyboard::type(const std::string &text) {
    int32_t at = 0;
    const int32_t length = static_cast<int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        const unsigned long keysym = c < 0x80 && c >= 0x20 ? static_cast<unsigned long>(c) : 0x1000000ul + c;
        const unsigned int code = codeOf(keysym);
        // Upper-case letters need Shift on a standard layout.
        const bool shifted = c >= 'A' && c <= 'Z';
        if (shifted)
            press("Shift_L");
        key(code, true);
        key(code, false);
        if (shifted)
            release("Shift_L");
        sync();
    }
}

void XTestKeyboard::sync() {
    XSync(connection_->display(), False);
}

} // namespace test_support
