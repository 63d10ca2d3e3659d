#include "platform/desktop/AtspiFocusedField.h"

#include "platform/desktop/DesktopLog.h"

#include <atomic>
#include <atspi/atspi.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace platform::desktop {

namespace {

// The element's identity: its application's bus name and its object path.
uint64_t atspiIdentityOf(AtspiAccessible *accessible) {
    const auto *object = reinterpret_cast<const AtspiObject *>(accessible);
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    auto mix = [&](const char *text) {
        for (const char *c = text ? text : ""; *c; ++c)
            hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
        hash = (hash ^ 0xffu) * 1099511628211ull;
    };
    mix(object->app ? object->app->bus_name : nullptr);
    mix(object->path);
    return hash == 0 ? 1 : hash;
}

bool atspiHasState(AtspiAccessible *accessible, AtspiStateType state) {
    AtspiStateSet *set = atspi_accessible_get_state_set(accessible);
    if (!set)
        return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

bool atspiIsPassword(AtspiAccessible *accessible) {
    GError *error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return role == ATSPI_ROLE_PASSWORD_TEXT;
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
    // Set once the thread has tried to reach the bus.
    std::mutex mutex;
    std::condition_variable started;
    bool startDone = false;
    std::atomic<bool> ready{false};
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;

    // Used on the thread only.
    AtspiAccessible *current = nullptr;
    std::map<uint64_t, AtspiAccessible *> known;

    ~Bridge() {
        for (auto &[id, accessible] : known)
            g_object_unref(accessible);
        if (current)
            g_object_unref(current);
    }

    uint64_t remember(AtspiAccessible *accessible) {
        const uint64_t id = atspiIdentityOf(accessible);
        if (!known.count(id)) {
            if (known.size() >= 64) { // elements seen long ago are let go
                g_object_unref(known.begin()->second);
                known.erase(known.begin());
            }
            known[id] = static_cast<AtspiAccessible *>(g_object_ref(accessible));
        }
        return id;
    }

    void focusChanged(AtspiEvent *event) {
        if (!event->source)
            return;
        if (event->detail1) {
            if (current)
                g_object_unref(current);
            current = static_cast<AtspiAccessible *>(g_object_ref(event->source));
        } else if (current && atspiIdentityOf(current) == atspiIdentityOf(event->source)) {
            g_object_unref(current);
            current = nullptr;
        }
    }

    // The focused element inside `node`, searched depth first through at most `budget` elements.
    AtspiAccessible *searchFocused(AtspiAccessible *node, int &budget, int depth) {
        if (--budget < 0 || depth > 40)
            return nullptr;
        if (atspiHasState(node, ATSPI_STATE_FOCUSED))
            return static_cast<AtspiAccessible *>(g_object_ref(node));
        GError *error = nullptr;
        const gint count = atspi_accessible_get_child_count(node, &error);
        if (error) {
            g_error_free(error);
            return nullptr;
        }
        for (gint i = 0; i < count && budget >= 0; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            AtspiAccessible *found = searchFocused(child, budget, depth + 1);
            g_object_unref(child);
            if (found)
                return found;
        }
        return nullptr;
    }

    AtspiAccessible *searchActiveWindow() {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        if (!desktop)
            return nullptr;
        AtspiAccessible *found = nullptr;
        int budget = 3000;
        const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint a = 0; a < apps && !found; ++a) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
            if (!app)
                continue;
            const gint windows = atspi_accessible_get_child_count(app, nullptr);
            for (gint w = 0; w < windows && !found; ++w) {
                AtspiAccessible *window = atspi_accessible_get_child_at_index(app, w, nullptr);
                if (!window)
                    continue;
                if (atspiHasState(window, ATSPI_STATE_ACTIVE))
                    found = searchFocused(window, budget, 0);
                g_object_unref(window);
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    AtspiAccessible *lookUp(uint64_t id) {
        auto found = known.find(id);
        return found == known.end() ? nullptr : found->second;
    }

    // The element's whole text in UTF-8, when it has a Text interface.
    std::optional<std::string> textOf(AtspiAccessible *accessible) {
        AtspiText *text = atspi_accessible_get_text_iface(accessible);
        if (!text)
            return std::nullopt;
        GError *error = nullptr;
        gchar *value = atspi_text_get_text(text, 0, -1, &error);
        g_object_unref(text);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        std::string result = value ? value : "";
        g_free(value);
        return result;
    }

    // A code-point offset of the element's Text interface, read by `read`.
    std::optional<int64_t> offsetOf(AtspiAccessible *accessible, gint (*read)(AtspiText *, GError **)) {
        AtspiText *text = atspi_accessible_get_text_iface(accessible);
        if (!text)
            return std::nullopt;
        GError *error = nullptr;
        const gint offset = read(text, &error);
        g_object_unref(text);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        if (offset < 0)
            return std::nullopt;
        return offset;
    }

    // Runs `work` on the AT-SPI thread and waits for it up to the call limit.
    template <class R> std::optional<R> call(std::function<std::optional<R>(Bridge &)> work) {
        if (!ready)
            return std::nullopt;
        struct Pending {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            std::optional<R> result;
            std::function<std::optional<R>(Bridge &)> work;
            Bridge *bridge;
        };
        auto pending = std::make_shared<Pending>();
        pending->work = std::move(work);
        pending->bridge = this;
        auto *handle = new std::shared_ptr<Pending>(pending);
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto &p = **static_cast<std::shared_ptr<Pending> *>(data);
                auto result = p.work(*p.bridge);
                std::lock_guard lock(p.mutex);
                p.result = std::move(result);
                p.finished = true;
                p.done.notify_all();
                return G_SOURCE_REMOVE;
            },
            handle, [](gpointer data) { delete static_cast<std::shared_ptr<Pending> *>(data); });
        std::unique_lock lock(pending->mutex);
        if (!pending->done.wait_for(lock, callLimit, [&] { return pending->finished; }))
            return std::nullopt;
        return pending->result;
    }
};

AtspiFocusedField::AtspiFocusedField() : bridge_(std::make_shared<Bridge>()) {
    auto bridge = bridge_;
    bridge->context = g_main_context_new();
    thread_ = std::thread([bridge] {
        g_main_context_push_thread_default(bridge->context);
        const bool reached = atspi_init() <= 1; // 1: already set up in this process
        AtspiEventListener *listener = nullptr;
        if (reached) {
            atspi_set_main_context(bridge->context);
            atspi_set_timeout(static_cast<gint>(callLimit.count() / 2), 1000);
            listener = atspi_event_listener_new(
                [](AtspiEvent *event, void *data) {
                    static_cast<Bridge *>(data)->focusChanged(event);
                    g_boxed_free(ATSPI_TYPE_EVENT, event);
                },
                bridge.get(), nullptr);
            GError *error = nullptr;
            if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error) && error) {
                desktopLog(sys::SystemLogType::info,
                           std::string("cannot follow the keyboard focus: ") + error->message);
                g_error_free(error);
            }
        } else {
            desktopLog(sys::SystemLogType::info,
                       "the accessibility bus cannot be reached: no text fields are read");
        }
        bridge->loop = g_main_loop_new(bridge->context, FALSE);
        {
            std::lock_guard lock(bridge->mutex);
            bridge->ready = reached;
            bridge->startDone = true;
        }
        bridge->started.notify_all();
        g_main_loop_run(bridge->loop);
        if (listener) {
            atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
            g_object_unref(listener);
        }
        g_main_context_pop_thread_default(bridge->context);
    });
}

AtspiFocusedField::~AtspiFocusedField() {
    {
        std::unique_lock lock(bridge_->mutex);
        bridge_->started.wait(lock, [&] { return bridge_->startDone; });
    }
    bridge_->ready = false;
    g_main_context_invoke(
        bridge_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        bridge_->loop);
    thread_.join();
    g_main_loop_unref(bridge_->loop);
    // The context stays: libatspi keeps its bus connection attached to it for the process.
}

bool AtspiFocusedField::available() const {
    return bridge_->ready;
}

std::optional<FocusedField::Element> AtspiFocusedField::focused() {
    auto id = bridge_->call<uint64_t>([](Bridge &b) -> std::optional<uint64_t> {
        if (b.current)
            return b.remember(b.current);
        AtspiAccessible *found = b.searchActiveWindow();
        if (!found)
            return std::nullopt;
        const uint64_t identity = b.remember(found);
        g_object_unref(found);
        return identity;
    });
    if (!id)
        return std::nullopt;
    return Element{*id};
}

std::optional<std::u16string> AtspiFocusedField::value(const Element &element) {
    return bridge_->call<std::u16string>([id = element.identity](Bridge &b) -> std::optional<std::u16string> {
        AtspiAccessible *accessible = b.lookUp(id);
        if (!accessible || atspiIsPassword(accessible))
            return std::nullopt;
        auto text = b.textOf(accessible);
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
        AtspiAccessible *accessible = b.lookUp(id);
        if (!accessible)
            return std::nullopt;
        auto offset = b.offsetOf(accessible, atspi_text_get_caret_offset);
        auto text = offset ? b.textOf(accessible) : std::nullopt;
        if (!text)
            return std::nullopt;
        return utf16UnitsOfPrefix(*text, *offset);
    });
}

std::optional<int64_t> AtspiFocusedField::characterCount(const Element &element) {
    return bridge_->call<int64_t>([id = element.identity](Bridge &b) -> std::optional<int64_t> {
        AtspiAccessible *accessible = b.lookUp(id);
        if (!accessible || atspiIsPassword(accessible))
            return std::nullopt;
        auto count = b.offsetOf(accessible, atspi_text_get_character_count);
        auto text = count ? b.textOf(accessible) : std::nullopt;
        if (!text)
            return std::nullopt;
        return utf16UnitsOfPrefix(*text, *count);
    });
}

} // namespace platform::desktop
