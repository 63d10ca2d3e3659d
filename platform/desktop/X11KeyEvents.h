#pragma once
#include "platform/desktop/KeyEvents.h"
#include "platform/sys/RunLoop.h"

#include <memory>

namespace platform::desktop {

class XEventThread;

// Every application's key presses, read as raw XInput2 events on the root window (nothing is
// grabbed). The held modifier keys are tracked per key code, so a second Shift or an auto-repeat
// changes nothing; Caps Lock and Num Lock are left out. Handlers run on `loop`.
class X11KeyEvents final : public KeyEvents {
public:
    explicit X11KeyEvents(sys::RunLoop &loop);
    ~X11KeyEvents() override;

    // False when there is no display, it lacks XInput2, or a watch is installed. A watch whose
    // server went away is over: the next one opens the display again.
    bool watch(Handlers handlers) override;
    void unwatch() override;
    // False without a watch and once its connection is gone.
    bool available() const;

private:
    struct State;
    sys::RunLoop &loop_;
    std::shared_ptr<State> state_;
    std::unique_ptr<XEventThread> thread_;
};

} // namespace platform::desktop
