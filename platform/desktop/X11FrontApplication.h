#pragma once
#include "platform/desktop/FrontApplication.h"

#include <memory>
#include <mutex>

namespace platform::desktop {

class XConnection;

// The class name (WM_CLASS) of the active window as the window manager names it, else of the
// top-level window that holds the keyboard focus.
class X11FrontApplication final : public FrontApplication {
public:
    X11FrontApplication();
    ~X11FrontApplication() override;
    std::optional<std::string> name() override;

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

} // namespace platform::desktop
