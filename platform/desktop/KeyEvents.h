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
    virtual ~KeyEvents() = default;
    // Installs the handlers for the life of the process; false when the desktop refuses.
    virtual bool watch(std::function<void(uint32_t modifiers)> onModifiers,
                       std::function<void()> onKeyDown) = 0;
};

} // namespace platform::desktop
