#pragma once
#include "platform/desktop/KeyEvents.h"
#include "platform/sys/RunLoop.h"

#include <functional>
#include <memory>

namespace harkener {

// Calls its action once per press of the Option+Command chord (Alt+Super on Linux): 0.18 s after
// both are down if still held, or at their release if that comes first; never when another key
// is pressed before that; not again until every modifier is released. Lives on the main loop.
class HotkeyMonitor : public std::enable_shared_from_this<HotkeyMonitor> {
public:
    static constexpr auto armDelay = std::chrono::milliseconds(180);

    HotkeyMonitor(platform::sys::RunLoop &loop, std::function<void()> onToggle);
    // Installs the global handlers; they hold the monitor weakly and idle once it is gone. False
    // when the desktop refuses to report keys.
    bool start(platform::desktop::KeyEvents &keys);

    // The handlers, public so the event source and tests can drive them.
    void modifiersChanged(uint32_t modifiers);
    void keyDown();

    bool armed() const { return armed_; }
    bool fired() const { return fired_; }

private:
    platform::sys::RunLoop &loop_;
    std::function<void()> onToggle_;
    bool armed_ = false;
    bool fired_ = false;
};

} // namespace harkener
