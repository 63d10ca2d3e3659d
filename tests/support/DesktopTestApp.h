#pragma once
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace test_support {

// The GTK test program (two entries "first" and "second", a password entry "password") on the
// current DISPLAY, with "first" focused once started. It reports its entries' texts.
class DesktopTestApp {
public:
    DesktopTestApp();
    bool started() const { return failure_.empty(); }
    const std::string &failure() const { return failure_; }
    unsigned long window() const { return window_; }

    // Waits until entry `name` reports `text`; false after `limit`.
    bool waitForText(const std::string &name, const std::string &text,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until entry `name` reports that it has the focus.
    bool waitForFocus(const std::string &name, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The last text entry `name` reported.
    std::string text(const std::string &name) const;

private:
    bool waitFor(const std::string &key, const std::string &value, std::chrono::milliseconds limit);

    std::unique_ptr<ChildProcess> process_;
    std::map<std::string, std::string> last_;
    unsigned long window_ = 0;
    std::string failure_;
};

} // namespace test_support
