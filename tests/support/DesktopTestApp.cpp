#include "tests/support/DesktopTestApp.h"

namespace test_support {

DesktopTestApp::DesktopTestApp() {
#ifdef HARKENER_DESKTOP_TEST_APP
    ChildProcess::Options options;
    options.captureOutput = true;
    options.env["GTK_THEME"] = "Adwaita";
    options.env["GSETTINGS_BACKEND"] = "memory";
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{HARKENER_DESKTOP_TEST_APP}, options);
    if (!process_->started()) {
        failure_ = process_->failure();
        return;
    }
    if (!waitFor("focus", "first", std::chrono::seconds(30)))
        failure_ = "the GTK test program did not show its window";
#else
    failure_ = "the GTK test program was not built";
#endif
}

bool DesktopTestApp::waitFor(const std::string &key, const std::string &value,
                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto found = last_.find(key); found != last_.end() && found->second == value)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!process_ || left.count() <= 0)
            return false;
        auto line = process_->readLine(left);
        if (!line)
            return false;
        const auto equals = line->find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line->substr(0, equals);
        last_[name] = line->substr(equals + 1);
        if (name == "window")
            window_ = std::stoul(last_[name]);
        if (name == key && last_[name] == value)
            return true;
    }
}

bool DesktopTestApp::waitForText(const std::string &name, const std::string &text,
                                 std::chrono::milliseconds limit) {
    return waitFor(name, text, limit);
}

bool DesktopTestApp::waitForFocus(const std::string &name, std::chrono::milliseconds limit) {
    return waitFor("focus", name, limit);
}

std::string DesktopTestApp::text(const std::string &name) const {
    auto found = last_.find(name);
    return found == last_.end() ? std::string() : found->second;
}

} // namespace test_support
