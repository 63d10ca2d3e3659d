#pragma once
#include <functional>

namespace platform::desktop {

// Escape as a global hot key. The press handler runs on the main loop, only while registered.
class EscapeHotKey {
public:
    virtual ~EscapeHotKey() = default;
    virtual void setOnPress(std::function<void()> onPress) = 0;
    // False when the desktop refuses the key.
    virtual bool registerKey() = 0;
    virtual void unregisterKey() = 0;
};

} // namespace platform::desktop
