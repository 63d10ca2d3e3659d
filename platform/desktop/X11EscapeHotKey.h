#pragma once
#include "platform/desktop/EscapeHotKey.h"
#include "platform/sys/RunLoop.h"

#include <memory>

namespace platform::desktop {

class XEventThread;

// Escape grabbed on the root window, whatever the state of Caps Lock and Num Lock, while
// registered. A grab another client already holds is refused by the server and left at that.
class X11EscapeHotKey final : public EscapeHotKey {
public:
    // Without a display every registration is refused.
    explicit X11EscapeHotKey(sys::RunLoop &loop);
    ~X11EscapeHotKey() override;

    void setOnPress(std::function<void()> onPress) override;
    // Grabs once however often it is called; false when the grab was refused or there is no display.
    bool registerKey() override;
    void unregisterKey() override;
    bool available() const;

private:
    struct State;
    sys::RunLoop &loop_;
    std::shared_ptr<State> state_;
    std::unique_ptr<XEventThread> thread_;
};

} // namespace platform::desktop
