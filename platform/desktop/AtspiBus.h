#pragma once
#include <memory>
#include <optional>
#include <string>

struct DBusConnection;
struct DBusMessage;

namespace platform::desktop {

// The accessibility bus, found through the session bus: the AT-SPI registry and every application's
// accessible objects live there. Connections are private to their owner, so a bus that restarts is
// met with a new connection rather than a shared one that stays closed for the process.

struct BusConnectionClose {
    void operator()(DBusConnection *connection) const;
};
struct BusMessageUnref {
    void operator()(DBusMessage *message) const;
};
using BusConnection = std::unique_ptr<DBusConnection, BusConnectionClose>;
using BusMessage = std::unique_ptr<DBusMessage, BusMessageUnref>;

// A private connection to the bus at `address`, registered and ready for calls; null when it cannot be
// reached or does not answer within `timeoutMillis`.
BusConnection openBus(const std::string &address, int timeoutMillis);

// The session bus named by the environment now: never one started on demand. Null when there is none.
BusConnection openSessionBus(int timeoutMillis);

// Sends `call` and waits up to `timeoutMillis` for its answer; null when none came or it was an error.
BusMessage callBusMethod(DBusConnection *bus, BusMessage call, int timeoutMillis);

// Property `property` of `interface` on object `path` of `destination`, read into `value` as D-Bus basic type
// `type` (DBUS_TYPE_INT32 into an int32_t, ...); false when it cannot be read or has another type.
bool readBusProperty(DBusConnection *bus, const char *destination, const char *path, const char *interface,
                     const char *property, int type, void *value, int timeoutMillis);

// The accessibility bus's address, as the session bus's launcher gives it.
std::optional<std::string> accessibilityBusAddress(DBusConnection *session, int timeoutMillis);

// A private connection to the accessibility bus, registered and ready for calls; null when the session
// bus or the accessibility bus cannot be reached.
BusConnection openAccessibilityBus(int timeoutMillis);

} // namespace platform::desktop
