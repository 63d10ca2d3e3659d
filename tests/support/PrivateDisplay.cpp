#include "tests/support/PrivateDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dbus/dbus.h>
#include <fstream>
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

// True once the session bus at `address` has the AT-SPI bus launcher's name and it answers.
bool privateDisplayLauncherAnswers(const std::string &address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_connection_open_private(address.c_str(), &error);
    bool answered = false;
    if (bus && dbus_bus_register(bus, &error)) {
        DBusMessage *call =
            dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
        dbus_message_unref(call);
        if (reply) {
            answered = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            dbus_message_unref(reply);
        }
    }
    if (bus) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    dbus_error_free(&error);
    return answered;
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
    // The launcher keeps the accessibility switch in the desktop settings: keep them in memory, never
    // in the user's own.
    options.env = {{"GSETTINGS_BACKEND", "memory"},
                   {"XDG_CONFIG_HOME", (folder() / "config").string()},
                   {"XDG_CACHE_HOME", (folder() / "cache").string()}};
    const std::string address = "unix:path=" + (folder() / "bus").string();
    bus_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                "--address=" + address, "--print-address=3"},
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
    ChildProcess::Options launcherOptions;
    launcherOptions.log = folder() / "at-spi.log";
    launcherOptions.env = options.env;
    launcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        launcherOptions);
    if (!launcher_->started()) {
        failure_ = "cannot start the AT-SPI bus launcher: " + launcher_->failure();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!privateDisplayLauncherAnswers(address)) {
        if (!launcher_->running() || std::chrono::steady_clock::now() >= deadline) {
            failure_ = "the AT-SPI bus did not start: " + privateDisplayLogOf(launcherOptions.log);
            return false;
        }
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
