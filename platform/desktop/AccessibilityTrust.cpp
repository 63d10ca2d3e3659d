#include "platform/desktop/AccessibilityTrust.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/XConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <cstdlib>
#include <dbus/dbus.h>
#include <filesystem>
#include <optional>

namespace platform::desktop {

namespace {

constexpr int trustCallMillis = 1000;

bool displayHasInputExtensions() {
    auto x = XConnection::open();
    if (!x)
        return false;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    return XQueryExtension(x->display(), "XInputExtension", &opcode, &event, &error) &&
           XIQueryVersion(x->display(), &major, &minor) == Success &&
           XTestQueryExtension(x->display(), &event, &error, &major, &minor);
}

// A session bus that is there already: never one started on demand.
DBusConnection *openSessionBus() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!(address && *address) &&
        !(runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus")))
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (bus)
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
    return bus;
}

DBusMessage *callBus(DBusConnection *bus, DBusMessage *message) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, message, trustCallMillis, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
}

bool accessibilityBusAnswers(DBusConnection *bus) {
    DBusMessage *reply = callBus(
        bus, dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (!reply)
        return false;
    const char *address = nullptr;
    const bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) &&
                    address && *address;
    dbus_message_unref(reply);
    return ok;
}

std::optional<bool> accessibilitySwitch(DBusConnection *bus) {
    DBusMessage *message = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.freedesktop.DBus.Properties", "Get");
    const char *interface = "org.a11y.Status", *property = "IsEnabled";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    DBusMessage *reply = callBus(bus, message);
    if (!reply)
        return std::nullopt;
    std::optional<bool> enabled;
    DBusMessageIter iter, variant;
    if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t value = FALSE;
            dbus_message_iter_get_basic(&variant, &value);
            enabled = value != FALSE;
        }
    }
    dbus_message_unref(reply);
    return enabled;
}

bool switchAccessibilityOn(DBusConnection *bus) {
    DBusMessage *message = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                        "org.freedesktop.DBus.Properties", "Set");
    const char *interface = "org.a11y.Status", *property = "IsEnabled";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    DBusMessageIter iter, variant;
    dbus_message_iter_init_append(message, &iter);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    dbus_bool_t on = TRUE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
    dbus_message_iter_close_container(&iter, &variant);
    DBusMessage *reply = callBus(bus, message);
    if (!reply)
        return false;
    const bool ok = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    dbus_message_unref(reply);
    return ok;
}

} // namespace

bool accessibilityTrusted(bool prompt) {
    if (!displayHasInputExtensions())
        return false;
    DBusConnection *bus = openSessionBus();
    if (!bus)
        return false;
    const bool answers = accessibilityBusAnswers(bus);
    if (answers && prompt && accessibilitySwitch(bus) == false) {
        desktopLog(sys::SystemLogType::info,
                   switchAccessibilityOn(bus)
                       ? "switched the desktop's accessibility on, so text fields can be read"
                       : "cannot switch the desktop's accessibility on");
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return answers;
}

} // namespace platform::desktop
