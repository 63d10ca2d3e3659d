#pragma once
#include "platform/desktop/PasteKeystroke.h"

#include <bitset>
#include <memory>
#include <mutex>

namespace platform::desktop {

class XConnection;

// Ctrl+V through XTest. Fake key events add to the keys the user holds, so held Shift, Alt and
// Super keys are released first: the application sees the paste modifier alone.
// The key codes are looked up once per connection: Xlib's keyboard-map calls are not safe on a
// connection whose server has gone away.
class XTestPasteKeystroke final : public PasteKeystroke {
public:
    XTestPasteKeystroke();
    ~XTestPasteKeystroke() override;
    // False when there is no display or it went away during the keystroke.
    bool send() override;
    // Opens the display again when the last connection was lost; false when there is none.
    bool available();

private:
    bool openLocked();

    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
    std::bitset<256> pasteChangers_; // held keys that would change the paste
    unsigned char control_ = 0;
    unsigned char v_ = 0;
};

} // namespace platform::desktop
