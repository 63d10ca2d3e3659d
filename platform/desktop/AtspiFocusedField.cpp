#include "platform/desktop/AtspiFocusedField.h"

#include "platform/desktop/AtspiBus.h"
#include "platform/desktop/DesktopLog.h"

#include <algorithm>
#include <atomic>
#include <atspi/atspi-constants.h>
#include <condition_variable>
#include <dbus/dbus.h>
#include <deque>
#include <functional>
#include <glib-unix.h>
#include <glib.h>
#include <map>
#include <mutex>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <vector>

namespace platform::desktop {

namespace {

using AtspiClock = std::chrono::steady_clock;

// One method call takes at most half the caller's limit: a slow application costs a call, not the answer.
constexpr int atspiCallMillis = static_cast<int>(AtspiFocusedField::callLimit.count() / 2);
// Joining the bus may start the registry: a caller that gives up meanwhile finds the bus joined next time.
constexpr int atspiConnectMillis = 2000;
constexpr const char *atspiFocusEvent = "object:state-changed:focused";
constexpr const char *atspiFocusMatch =
    "type='signal',interface='" ATSPI_DBUS_INTERFACE_EVENT_OBJECT "',member='StateChanged',arg0='focused'";

// An accessible object: its application's name on the accessibility bus and its path there.
struct AtspiObjectRef {
    std::string busName;
    std::string path;
    bool operator==(const AtspiObjectRef &) const = default;
};

// Reads the (so) structure `iter` points at.
std::optional<AtspiObjectRef> atspiReadObjectRef(DBusMessageIter *iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(iter, &fields);
    const char *name = nullptr, *path = nullptr;
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING)
        return std::nullopt;
    dbus_message_iter_get_basic(&fields, &name);
    if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    dbus_message_iter_get_basic(&fields, &path);
    if (std::string_view(path) == ATSPI_DBUS_PATH_NULL) // a child that is already gone
        return std::nullopt;
    return AtspiObjectRef{name, path};
}

// UTF-16 units of the first `codePoints` code points of `utf8`.
int64_t utf16UnitsOfPrefix(const std::string &utf8, int64_t codePoints) {
    int64_t units = 0;
    int32_t at = 0;
    const int32_t length = static_cast<int32_t>(utf8.size());
    for (int64_t seen = 0; seen < codePoints && at < length; ++seen) {
        UChar32 c = 0;
        U8_NEXT(utf8.data(), at, length, c);
        units += (c > 0xffff) ? 2 : 1;
    }
    return units;
}

} // namespace

struct AtspiFocusedField::Bridge {
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::atomic<bool> connected{false};

    // Used on the thread only.
    BusConnection bus;
    GSource *watch = nullptr;
    uint64_t connections = 0; // elements of an earlier connection never match those of the current one
    bool unreachableLogged = false;
    AtspiClock::time_point deadline; // of the call being answered
    std::optional<AtspiObjectRef> current;
    std::map<uint64_t, AtspiObjectRef> known;

    // Joins the accessibility bus and asks the applications for focus events.
    bool connect() {
        bus = openAccessibilityBus(atspiConnectMillis);
        if (!bus) {
            if (!unreachableLogged)
                desktopLog(sys::SystemLogType::info,
                           "the accessibility bus cannot be reached: no text fields are read");
            unreachableLogged = true;
            return false;
        }
        unreachableLogged = false;
        ++connections;
        if (!followFocus())
            desktopLog(sys::SystemLogType::info,
                       "cannot follow the keyboard focus: the focused field is searched for instead");
        int fd = -1;
        dbus_connection_get_unix_fd(bus.get(), &fd);
        watch = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(watch, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                                  auto *bridge = static_cast<Bridge *>(data);
                                  bridge->takeIncoming();
                                  return bridge->bus ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                              }),
                              this, nullptr);
        g_source_attach(watch, context);
        connected = true;
        return true;
    }

    bool followFocus() {
        const char *rule = atspiFocusMatch;
        BusMessage match(
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
        dbus_message_append_args(match.get(), DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID);
        if (!callBusMethod(bus.get(), std::move(match), atspiConnectMillis))
            return false;
        // The applications send focus events only while someone has asked the registry for them.
        BusMessage registration(dbus_message_new_method_call(ATSPI_DBUS_NAME_REGISTRY,
                                                             ATSPI_DBUS_PATH_REGISTRY,
                                                             ATSPI_DBUS_INTERFACE_REGISTRY, "RegisterEvent"));
        const char *event = atspiFocusEvent, *anyApplication = "";
        DBusMessageIter args, properties;
        dbus_message_iter_init_append(registration.get(), &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &event);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &properties);
        dbus_message_iter_close_container(&args, &properties);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &anyApplication);
        return callBusMethod(bus.get(), std::move(registration), atspiConnectMillis) != nullptr;
    }

    void disconnect() {
        if (watch) {
            g_source_destroy(watch);
            g_source_unref(watch);
            watch = nullptr;
        }
        bus.reset();
        connected = false;
        current.reset();
        known.clear();
    }

    // Handles what has come in: focus events, and the end of the connection.
    void takeIncoming() {
        if (!bus)
            return;
        dbus_connection_read_write(bus.get(), 0);
        while (BusMessage message{dbus_connection_pop_message(bus.get())}) {
            if (dbus_message_is_signal(message.get(), ATSPI_DBUS_INTERFACE_EVENT_OBJECT, "StateChanged"))
                focusChanged(message.get());
            else if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_METHOD_CALL)
                refuse(message.get());
        }
        if (!dbus_connection_get_is_connected(bus.get())) {
            desktopLog(sys::SystemLogType::info,
                       "the accessibility bus went away: it is joined again when next used");
            disconnect();
        }
    }

    // This client offers no methods: whoever calls one gets an answer at once rather than a wait.
    void refuse(DBusMessage *call) {
        if (dbus_message_get_no_reply(call))
            return;
        if (BusMessage error{dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method")}) {
            dbus_connection_send(bus.get(), error.get(), nullptr);
            dbus_connection_flush(bus.get());
        }
    }

    // A connection that has closed is opened again: the desktop may have restarted its accessibility bus.
    bool ensureConnected() {
        takeIncoming();
        return bus || connect();
    }

    void focusChanged(DBusMessage *event) {
        const char *kind = nullptr, *sender = dbus_message_get_sender(event),
                   *path = dbus_message_get_path(event);
        dbus_int32_t detail = 0;
        DBusMessageIter args;
        if (!sender || !path || !dbus_message_iter_init(event, &args) ||
            dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
            return;
        dbus_message_iter_get_basic(&args, &kind);
        if (std::string_view(kind) != "focused" || !dbus_message_iter_next(&args) ||
            dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_INT32)
            return;
        dbus_message_iter_get_basic(&args, &detail);
        AtspiObjectRef source{sender, path};
        if (detail)
            current = std::move(source);
        else if (current == source)
            current.reset();
    }

    // The element's identity: its connection, its application's bus name and its object path.
    uint64_t identityOf(const AtspiObjectRef &object) const {
        uint64_t hash = 1469598103934665603ull; // FNV-1a
        auto mix = [&](std::string_view bytes) {
            for (char c : bytes)
                hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            hash = (hash ^ 0xffu) * 1099511628211ull;
        };
        mix(std::to_string(connections));
        mix(object.busName);
        mix(object.path);
        return hash == 0 ? 1 : hash;
    }

    uint64_t remember(const AtspiObjectRef &object) {
        const uint64_t id = identityOf(object);
        if (!known.count(id)) {
            if (known.size() >= 64) // elements seen long ago are let go
                known.erase(known.begin());
            known[id] = object;
        }
        return id;
    }

    const AtspiObjectRef *lookUp(uint64_t id) const {
        auto found = known.find(id);
        return found == known.end() ? nullptr : &found->second;
    }

    // How long one call may wait: what is left of the caller's wait, at most a call's share; 0 once over.
    int millisLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - AtspiClock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, atspiCallMillis));
    }

    // Calls `method` on `object` within what is left of the caller's wait; the reply, or null.
    BusMessage callOn(const AtspiObjectRef &object, const char *interface, const char *method,
                      const std::vector<dbus_int32_t> &arguments = {}) {
        const int limit = millisLeft();
        if (limit == 0 || !bus)
            return nullptr;
        BusMessage message(
            dbus_message_new_method_call(object.busName.c_str(), object.path.c_str(), interface, method));
        for (dbus_int32_t argument : arguments)
            dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &argument, DBUS_TYPE_INVALID);
        return callBusMethod(bus.get(), std::move(message), limit);
    }

    bool hasState(const AtspiObjectRef &object, AtspiStateType state) {
        BusMessage reply = callOn(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState");
        DBusMessageIter args, words;
        if (!reply || !dbus_message_iter_init(reply.get(), &args) ||
            dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
            return false;
        dbus_message_iter_recurse(&args, &words);
        for (int word = 0; dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
             ++word, dbus_message_iter_next(&words)) {
            if (word == state / 32) {
                dbus_uint32_t bits = 0;
                dbus_message_iter_get_basic(&words, &bits);
                return (bits >> (state % 32)) & 1u;
            }
        }
        return false;
    }

    std::vector<AtspiObjectRef> childrenOf(const AtspiObjectRef &object) {
        std::vector<AtspiObjectRef> children;
        BusMessage reply = callOn(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren");
        DBusMessageIter args, items;
        if (!reply || !dbus_message_iter_init(reply.get(), &args) ||
            dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
            return children;
        dbus_message_iter_recurse(&args, &items);
        for (; dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID; dbus_message_iter_next(&items))
            if (auto child = atspiReadObjectRef(&items))
                children.push_back(std::move(*child));
        return children;
    }

    bool isPassword(const AtspiObjectRef &object) {
        BusMessage reply = callOn(object, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole");
        dbus_uint32_t role = 0;
        return reply &&
               dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID) &&
               role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    // The focused element inside `node`, searched depth first through at most `budget` elements.
    std::optional<AtspiObjectRef> searchFocused(const AtspiObjectRef &node, int &budget, int depth) {
        if (--budget < 0 || depth > 40 || AtspiClock::now() >= deadline)
            return std::nullopt;
        if (hasState(node, ATSPI_STATE_FOCUSED))
            return node;
        for (const auto &child : childrenOf(node)) {
            if (budget < 0)
                break;
            if (auto found = searchFocused(child, budget, depth + 1))
                return found;
        }
        return std::nullopt;
    }

    std::optional<AtspiObjectRef> searchActiveWindow() {
        int budget = 3000;
        for (const auto &application : childrenOf({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT}))
            for (const auto &window : childrenOf(application))
                if (hasState(window, ATSPI_STATE_ACTIVE))
                    if (auto found = searchFocused(window, budget, 0))
                        return found;
        return std::nullopt;
    }

    // The element's whole text in UTF-8, when it has a Text interface.
    std::optional<std::string> textOf(const AtspiObjectRef &object) {
        BusMessage reply = callOn(object, ATSPI_DBUS_INTERFACE_TEXT, "GetText", {0, -1});
        const char *text = nullptr;
        if (!reply ||
            !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
            return std::nullopt;
        return std::string(text ? text : "");
    }

    // A code-point offset of the element's Text interface: its property `property`.
    std::optional<int64_t> offsetOf(const AtspiObjectRef &object, const char *property) {
        const int limit = millisLeft();
        dbus_int32_t offset = -1;
        if (limit == 0 ||
            !readBusProperty(bus.get(), object.busName.c_str(), object.path.c_str(),
                             ATSPI_DBUS_INTERFACE_TEXT, property, DBUS_TYPE_INT32, &offset, limit) ||
            offset < 0)
            return std::nullopt;
        return offset;
    }

    // Work handed to the AT-SPI thread. GLib's own hand-off is invisible to the thread sanitizer (its
    // locks live in an uninstrumented library), so the work itself travels through this queue and its
    // std::mutex, which both threads take: the hand-off is an ordinary, checkable happens-before.
    std::mutex handOffMutex;
    std::deque<std::function<void()>> handOff;

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(handOffMutex);
            handOff.push_back(std::move(task));
        }
        // One wake-up per task; each runs the oldest task still queued.
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto &bridge = *static_cast<Bridge *>(data);
                std::function<void()> next;
                {
                    std::lock_guard lock(bridge.handOffMutex);
                    if (bridge.handOff.empty())
                        return G_SOURCE_REMOVE;
                    next = std::move(bridge.handOff.front());
                    bridge.handOff.pop_front();
                }
                next();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // Runs `work` on the AT-SPI thread and waits for it up to the call limit.
    template <class R> std::optional<R> call(std::function<std::optional<R>(Bridge &)> work) {
        struct Pending {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            std::optional<R> result;
        };
        auto pending = std::make_shared<Pending>();
        const AtspiClock::time_point deadline = AtspiClock::now() + callLimit;
        post([this, pending, deadline, work = std::move(work)] {
            std::optional<R> result;
            // A call whose caller has given up is dropped rather than answered late.
            if (AtspiClock::now() < deadline && ensureConnected()) {
                this->deadline = deadline;
                result = work(*this);
                takeIncoming(); // events that came in during the calls
            }
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->finished = true;
            pending->done.notify_all();
        });
        std::unique_lock lock(pending->mutex);
        if (!pending->done.wait_for(lock, callLimit, [&] { return pending->finished; }))
            return std::nullopt;
        return pending->result;
    }
};

AtspiFocusedField::AtspiFocusedField() : bridge_(std::make_shared<Bridge>()) {
    bridge_->context = g_main_context_new();
    bridge_->loop = g_main_loop_new(bridge_->context, FALSE);
    thread_ = std::thread([bridge = bridge_] {
        bridge->connect();
        g_main_loop_run(bridge->loop);
        bridge->disconnect();
    });
}

AtspiFocusedField::~AtspiFocusedField() {
    // Queued on the context, so it takes effect once the loop runs even when it has not started yet.
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        bridge_->loop, nullptr);
    g_source_attach(quit, bridge_->context);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(bridge_->loop);
    g_main_context_unref(bridge_->context);
}

bool AtspiFocusedField::available() const {
    return bridge_->connected;
}

std::optional<FocusedField::Element> AtspiFocusedField::focused() {
    auto id = bridge_->call<uint64_t>([](Bridge &b) -> std::optional<uint64_t> {
        if (b.current)
            return b.remember(*b.current);
        auto found = b.searchActiveWindow();
        if (!found)
            return std::nullopt;
        return b.remember(*found);
    });
    if (!id)
        return std::nullopt;
    return Element{*id};
}

std::optional<std::u16string> AtspiFocusedField::value(const Element &element) {
    return bridge_->call<std::u16string>([id = element.identity](Bridge &b) -> std::optional<std::u16string> {
        const AtspiObjectRef *object = b.lookUp(id);
        if (!object || b.isPassword(*object))
            return std::nullopt;
        auto text = b.textOf(*object);
        if (!text)
            return std::nullopt;
        std::u16string units(text->size() * 2 + 1, u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(reinterpret_cast<UChar *>(units.data()), static_cast<int32_t>(units.size()),
                             &length, text->data(), static_cast<int32_t>(text->size()), 0xfffd, nullptr,
                             &status);
        if (U_FAILURE(status))
            return std::nullopt;
        units.resize(static_cast<size_t>(length));
        return units;
    });
}

std::optional<int64_t> AtspiFocusedField::caret(const Element &element) {
    return bridge_->call<int64_t>([id = element.identity](Bridge &b) -> std::optional<int64_t> {
        const AtspiObjectRef *object = b.lookUp(id);
        if (!object)
            return std::nullopt;
        auto offset = b.offsetOf(*object, "CaretOffset");
        auto text = offset ? b.textOf(*object) : std::nullopt;
        if (!text)
            return std::nullopt;
        return utf16UnitsOfPrefix(*text, *offset);
    });
}

std::optional<int64_t> AtspiFocusedField::characterCount(const Element &element) {
    return bridge_->call<int64_t>([id = element.identity](Bridge &b) -> std::optional<int64_t> {
        const AtspiObjectRef *object = b.lookUp(id);
        if (!object || b.isPassword(*object))
            return std::nullopt;
        auto count = b.offsetOf(*object, "CharacterCount");
        auto text = count ? b.textOf(*object) : std::nullopt;
        if (!text)
            return std::nullopt;
        return utf16UnitsOfPrefix(*text, *count);
    });
}

} // namespace platform::desktop
