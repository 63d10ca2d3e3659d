#pragma once

namespace platform::desktop {

// Sends the desktop's paste keystroke (Ctrl+V on Linux desktops) to the focused application.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    virtual void send() = 0;
};

} // namespace platform::desktop
