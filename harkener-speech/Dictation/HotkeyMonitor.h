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

    // `onLost` runs when the desktop goes away and the chord with it.
    HotkeyMonitor(platform::sys::RunLoop &loop, std::function<void()> onToggle,
                  std::function<void()> onLost = {});
    // Gives up the watch, so another monitor can take it.
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor &) = delete;
    HotkeyMonitor &operator=(const HotkeyMonitor &) = delete;

    // Installs the global handlers (`keys` outlives the monitor); they hold the monitor weakly.
    // False when the desktop refuses them: the chord then never fires.
    bool start(platform::desktop::KeyEvents &keys);

    // The handlers, public so the event source and tests can drive them.
    void modifiersChanged(uint32_t modifiers);
    void keyDown();

    bool armed() const { return armed_; }
    bool fired() const { return fired_; }

private:
    platform::sys::RunLoop &loop_;
    std::function<void()> onToggle_;
    std::function<void()> onLost_;
    platform::desktop::KeyEvents *keys_ = nullptr; // while the watch is ours
    bool armed_ = false;
    bool fired_ = false;
};

} // namespace harkener
