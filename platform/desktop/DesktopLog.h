#pragma once
#include "platform/sys/SystemLog.h"

#include <string_view>

namespace platform::desktop {

// The desktop layer's log lines: what the service could not do on this desktop, and why.
inline void desktopLog(sys::SystemLogType type, std::string_view message) {
    sys::SystemLog("harkener-speech", "desktop").write(type, message);
}

} // namespace platform::desktop
