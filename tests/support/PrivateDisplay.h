#pragma once
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A private X server (Xvfb) for one test on a display number it picks itself, never the user's.
// While the object lives DISPLAY names it. With `accessibility`, a private D-Bus session bus and
// the AT-SPI bus launcher run on it too, and DBUS_SESSION_BUS_ADDRESS names that bus. The session
// bus starts no service on demand: the accessibility bus is there exactly while the test keeps it.
class PrivateDisplay {
public:
    explicit PrivateDisplay(bool accessibility = false);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    // False when the server or the bus could not start; failure() says why (for GTEST_SKIP).
    bool started() const { return failure_.empty(); }
    const std::string &failure() const { return failure_; }
    const std::string &name() const { return name_; }
    const std::filesystem::path &folder() const { return folder_.path(); }

    // Ends the X server at once, as a crash or a log-out would.
    void killServer();
    // Ends the accessibility bus (its launcher, bus and registry), as a desktop restarting it would, and
    // waits until its address no longer answers (false when it still does after a while); the session
    // bus stays.
    bool stopAccessibilityBus();
    // Starts the accessibility bus again; false when it did not come up (failure() says why).
    bool startAccessibilityBus();

private:
    void setEnv(const std::string &name, const std::string &value);
    bool startAccessibility();
    std::string sessionBusAddress() const;

    TempFolder folder_{"display"};
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> launcher_;
    std::string name_;
    std::string failure_;
    std::vector<std::pair<std::string, std::string>> savedEnv_;
};

} // namespace test_support
