#include "tests/support/PrivateDisplay.h"

#include "platform/desktop/AtspiBus.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dbus/dbus.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

std::string privateDisplayLogOf(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The launcher keeps the accessibility switch in the desktop settings: keep them in memory, never
// in the user's own.
std::map<std::string, std::string> privateDisplaySettingsEnv(const std::filesystem::path &folder) {
    return {{"GSETTINGS_BACKEND", "memory"},
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()}};
}

// The accessibility bus's address once the session bus at `address` has the AT-SPI bus launcher's name
// and it answers; empty before.
std::string privateDisplayAccessibilityAddress(const std::string &address) {
    constexpr int callMillis = 2000;
    platform::desktop::BusConnection session = platform::desktop::openBus(address, callMillis);
    if (!session)
        return {};
    return platform::desktop::accessibilityBusAddress(session.get(), callMillis).value_or("");
}

// True while something accepts connections at the D-Bus `address`.
bool privateDisplayBusListens(const std::string &address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    if (!bus)
        return false;
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return true;
}

// A session bus like the desktop's, less its services started on demand: the accessibility bus
// launcher would otherwise come back by itself the moment it is asked for.
std::string privateDisplaySessionConfig(const std::string &address) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>" +
           address +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

} // namespace

PrivateDisplay::PrivateDisplay(bool accessibility) {
    ChildProcess::Options options;
    options.passPipe = true;
    options.log = folder() / "xvfb.log";
    // Without -noreset the server resets whenever its last client leaves, refusing clients meanwhile.
    server_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                                                                "-noreset", "-screen", "0", "800x600x24"},
                                       options);
    if (!server_->started()) {
        failure_ = "cannot start Xvfb: " + server_->failure();
        return;
    }
    const std::string number = server_->readPipe(std::chrono::seconds(20), true);
    if (number.empty() || number.find('\n') == std::string::npos) {
        failure_ = "Xvfb did not report its display: " + privateDisplayLogOf(options.log);
        return;
    }
    name_ = ":" + number.substr(0, number.find('\n'));
    setEnv("DISPLAY", name_);
    if (accessibility && !startAccessibility())
        return;
}

bool PrivateDisplay::startAccessibility() {
    ChildProcess::Options options;
    options.passPipe = true;
    options.log = folder() / "dbus.log";
    options.env = privateDisplaySettingsEnv(folder());
    const std::string address = sessionBusAddress();
    const auto config = folder() / "session.conf";
    std::ofstream(config) << privateDisplaySessionConfig(address);
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon",
                                                                   "--config-file=" + config.string(),
                                                                   "--nofork", "--print-address=3"},
                                          options);
    if (!bus_->started()) {
        failure_ = "cannot start dbus-daemon: " + bus_->failure();
        return false;
    }
    if (bus_->readPipe(std::chrono::seconds(20), true).empty()) {
        failure_ = "the private session bus did not start: " + privateDisplayLogOf(options.log);
        return false;
    }
    setEnv("DBUS_SESSION_BUS_ADDRESS", address);
    setEnv("NO_AT_BRIDGE", "0");
    setEnv("GTK_A11Y", "atspi");
    return startAccessibilityBus();
}

std::string PrivateDisplay::sessionBusAddress() const {
    return "unix:path=" + (folder() / "bus").string();
}

bool PrivateDisplay::startAccessibilityBus() {
    ChildProcess::Options launcherOptions;
    launcherOptions.log = folder() / "at-spi.log";
    launcherOptions.env = privateDisplaySettingsEnv(folder());
    launcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        launcherOptions);
    if (!launcher_->started()) {
        failure_ = "cannot start the AT-SPI bus launcher: " + launcher_->failure();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (privateDisplayAccessibilityAddress(sessionBusAddress()).empty()) {
        if (!launcher_->running() || std::chrono::steady_clock::now() >= deadline) {
            failure_ = "the AT-SPI bus did not start: " + privateDisplayLogOf(launcherOptions.log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool PrivateDisplay::stopAccessibilityBus() {
    const std::string address = privateDisplayAccessibilityAddress(sessionBusAddress());
    launcher_.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!address.empty() && privateDisplayBusListens(address)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void PrivateDisplay::setEnv(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    savedEnv_.push_back({name, old ? std::string("=") + old : std::string()});
    ::setenv(name.c_str(), value.c_str(), 1);
}

void PrivateDisplay::killServer() {
    if (server_)
        server_->stop(SIGKILL);
}

PrivateDisplay::~PrivateDisplay() {
    launcher_.reset();
    bus_.reset();
    server_.reset();
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->second.empty())
            ::unsetenv(it->first.c_str());
        else
            ::setenv(it->first.c_str(), it->second.c_str() + 1, 1);
    }
}

} // namespace test_support
