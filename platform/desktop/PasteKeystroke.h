#pragma once

namespace platform::desktop {

// Sends the desktop's paste keystroke (Ctrl+V on Linux desktops) to the focused application.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    // False when it could not be sent: there is no display, or it went away.
    virtual bool send() = 0;
};

} // namespace platform::desktop
