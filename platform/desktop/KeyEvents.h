#pragma once
#include <cstdint>
#include <functional>

namespace platform::desktop {

// Modifier bits of a flag-change event. Option is Alt and Command is Super on Linux desktops.
namespace modifier {
inline constexpr uint32_t capsLock = 0x10000;
inline constexpr uint32_t shift = 0x20000;
inline constexpr uint32_t control = 0x40000;
inline constexpr uint32_t option = 0x80000;
inline constexpr uint32_t command = 0x100000;
inline constexpr uint32_t numLock = 0x200000;
} // namespace modifier

// Global keyboard events of every application: modifier changes (the modifiers now down) and
// key presses. Handlers run on the main loop.
class KeyEvents {
public:
    struct Handlers {
        std::function<void(uint32_t modifiers)> onModifiers;
        std::function<void()> onKeyDown;
        // The desktop went away: the watch has ended and no other handler runs.
        std::function<void()> onLost;
    };

    virtual ~KeyEvents() = default;
    // Installs the handlers until unwatch() or the loss of the desktop; false when the desktop
    // refuses, or while a watch is installed (one at a time).
    virtual bool watch(Handlers handlers) = 0;
    // Ends the watch: once it returns no handler runs, and watch() may install new ones.
    // Without a watch it does nothing.
    virtual void unwatch() = 0;
};

} // namespace platform::desktop
