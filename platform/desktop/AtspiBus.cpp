#include "platform/desktop/AtspiBus.h"

#include <cstdlib>
#include <dbus/dbus.h>
#include <filesystem>

namespace platform::desktop {

void BusConnectionClose::operator()(DBusConnection *connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

void BusMessageUnref::operator()(DBusMessage *message) const {
    dbus_message_unref(message);
}

BusMessage callBusMethod(DBusConnection *bus, BusMessage call, int timeoutMillis) {
    if (!bus || !call)
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    BusMessage reply(dbus_connection_send_with_reply_and_block(bus, call.get(), timeoutMillis, &error));
    dbus_error_free(&error);
    if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return nullptr;
    return reply;
}

BusConnection openBus(const std::string &address, int timeoutMillis) {
    DBusError error;
    dbus_error_init(&error);
    BusConnection bus(dbus_connection_open_private(address.c_str(), &error));
    dbus_error_free(&error);
    if (!bus)
        return nullptr;
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    // Hello by hand rather than dbus_bus_register, which would wait 25 s on a bus that does not answer.
    BusMessage reply = callBusMethod(bus.get(),
                                     BusMessage(dbus_message_new_method_call(
                                         DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello")),
                                     timeoutMillis);
    const char *name = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(bus.get(), name))
        return nullptr;
    return bus;
}

BusConnection openSessionBus(int timeoutMillis) {
    // Looked up on every call: libdbus's own lookup keeps the first address it found for the process.
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return openBus(address, timeoutMillis);
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus"))
        return openBus("unix:path=" + (std::filesystem::path(runtime) / "bus").string(), timeoutMillis);
    return nullptr;
}

bool readBusProperty(DBusConnection *bus, const char *destination, const char *path, const char *interface,
                     const char *property, int type, void *value, int timeoutMillis) {
    BusMessage call(dbus_message_new_method_call(destination, path, DBUS_INTERFACE_PROPERTIES, "Get"));
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                           &property, DBUS_TYPE_INVALID))
        return false;
    BusMessage reply = callBusMethod(bus, std::move(call), timeoutMillis);
    DBusMessageIter iter, variant;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
        return false;
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != type)
        return false;
    dbus_message_iter_get_basic(&variant, value);
    return true;
}

std::optional<std::string> accessibilityBusAddress(DBusConnection *session, int timeoutMillis) {
    BusMessage reply = callBusMethod(session,
                                     BusMessage(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                                             "org.a11y.Bus", "GetAddress")),
                                     timeoutMillis);
    const char *address = nullptr;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) ||
        !address || !*address)
        return std::nullopt;
    return std::string(address);
}

BusConnection openAccessibilityBus(int timeoutMillis) {
    std::optional<std::string> address;
    if (BusConnection session = openSessionBus(timeoutMillis))
        address = accessibilityBusAddress(session.get(), timeoutMillis);
    return address ? openBus(*address, timeoutMillis) : nullptr;
}

} // namespace platform::desktop
