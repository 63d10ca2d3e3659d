#include "platform/desktop/AccessibilityTrust.h"

#include "platform/desktop/AtspiBus.h"
#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/XConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <dbus/dbus.h>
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

std::optional<bool> accessibilitySwitch(DBusConnection *bus) {
    dbus_bool_t enabled = FALSE;
    if (!readBusProperty(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled",
                         DBUS_TYPE_BOOLEAN, &enabled, trustCallMillis))
        return std::nullopt;
    return enabled != FALSE;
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
    return callBusMethod(bus, BusMessage(message), trustCallMillis) != nullptr;
}

} // namespace

bool accessibilityTrusted(bool prompt) {
    if (!displayHasInputExtensions())
        return false;
    BusConnection bus = openSessionBus(trustCallMillis);
    if (!bus)
        return false;
    const bool answers = accessibilityBusAddress(bus.get(), trustCallMillis).has_value();
    if (answers && prompt && accessibilitySwitch(bus.get()) == false) {
        desktopLog(sys::SystemLogType::info,
                   switchAccessibilityOn(bus.get())
                       ? "switched the desktop's accessibility on, so text fields can be read"
                       : "cannot switch the desktop's accessibility on");
    }
    return answers;
}

} // namespace platform::desktop
