#include "platform/desktop/X11Clipboard.h"

#include "platform/desktop/DesktopLog.h"
#include "platform/desktop/XEventThread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <poll.h>

namespace platform::desktop {

namespace {

// How often a read that waits for an answer looks whether the owner still holds the selection.
constexpr auto ownerCheck = std::chrono::milliseconds(100);

// Types that describe the selection instead of holding its contents.
bool isClipboardMetaTarget(const std::string &name) {
    return name.empty() || name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" ||
           name == "SAVE_TARGETS" || name == "DELETE" || name.rfind("INSERT_", 0) == 0;
}

// Bytes per property write; larger contents go in steps (INCR).
size_t clipboardChunkSize(Display *display) {
    long units = XExtendedMaxRequestSize(display);
    if (units == 0)
        units = XMaxRequestSize(display);
    return std::min<size_t>(static_cast<size_t>(units) * 4 - 1024, 256 * 1024);
}

// Reads and deletes a property; 16- and 32-bit values are packed little-endian at their own width.
std::string takeClipboardProperty(Display *display, Window window, Atom property, Atom &type) {
    std::string bytes;
    type = None;
    long offset = 0;
    for (;;) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 1L << 20, False, AnyPropertyType,
                               &actualType, &format, &count, &after, &data) != Success)
            break;
        type = actualType;
        if (data) {
            for (unsigned long i = 0; i < count; ++i) {
                unsigned long value = format == 32   ? reinterpret_cast<unsigned long *>(data)[i]
                                      : format == 16 ? reinterpret_cast<unsigned short *>(data)[i]
                                                     : data[i];
                for (int b = 0; b < format / 8; ++b)
                    bytes.push_back(static_cast<char>((value >> (8 * b)) & 0xff));
            }
            XFree(data);
        }
        offset += static_cast<long>(count) * (format / 8) / 4;
        if (after == 0 || count == 0)
            break;
    }
    XDeleteProperty(display, window, property);
    return bytes;
}

struct ClipboardIncrTransfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset = 0;
};

} // namespace

const std::vector<std::string> &X11Clipboard::plainTextTargets() {
    static const std::vector<std::string> names = {"UTF8_STRING", plainText, "text/plain", "TEXT"};
    return names;
}

struct X11Clipboard::Owner {
    std::shared_ptr<std::atomic<int64_t>> count;
    Window window = 0;
    int fixesEventBase = -1;
    Atom clipboard = None, targets = None, timestamp = None, incr = None, utf8 = None, text = None;
    size_t chunk = 0;

    std::mutex mutex; // guards what items() reads
    bool owned = false;
    Time ownTime = CurrentTime;
    std::map<Atom, std::string> stored;
    Item item;

    // Used on the thread only.
    int ownReleasesPending = 0;
    std::list<ClipboardIncrTransfer> transfers;

    void handle(XConnection &x, const XEvent &e);
    void serve(XConnection &x, const XSelectionRequestEvent &request);
    bool take(XConnection &x, const Item &written);
    void release(XConnection &x);
    void handOff(XConnection &x);
};

void X11Clipboard::Owner::serve(XConnection &x, const XSelectionRequestEvent &request) {
    Display *display = x.display();
    const Atom property = request.property == None ? request.target : request.property;
    bool answered = false;
    {
        std::lock_guard lock(mutex);
        const bool current = owned && request.selection == clipboard &&
                             (request.time == CurrentTime || request.time >= ownTime);
        if (current && request.target == targets) {
            std::vector<Atom> list = {targets, timestamp};
            for (const auto &[target, bytes] : stored)
                list.push_back(target);
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(list.data()), static_cast<int>(list.size()));
            answered = true;
        } else if (current && request.target == timestamp) {
            long time = static_cast<long>(ownTime);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&time), 1);
            answered = true;
        } else if (auto found = current ? stored.find(request.target) : stored.end(); found != stored.end()) {
            const Atom type = request.target == text ? utf8 : request.target;
            const std::string &bytes = found->second;
            if (bytes.size() > chunk) {
                // Large contents go in steps: each deletion of the property asks for the next one.
                XSelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
                long size = static_cast<long>(bytes.size());
                XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<unsigned char *>(&size), 1);
                transfers.push_back({request.requestor, property, type, bytes, 0});
            } else {
                XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(bytes.data()),
                                static_cast<int>(bytes.size()));
            }
            answered = true;
        }
    }
    // MULTIPLE and unknown types are refused.
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = answered ? property : None;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

void X11Clipboard::Owner::handle(XConnection &x, const XEvent &e) {
    Display *display = x.display();
    if (e.type == SelectionRequest) {
        serve(x, e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) {
        // A clear that comes after we took the selection again (our own release causes one) is stale.
        if (XGetSelectionOwner(display, clipboard) == window)
            return;
        std::lock_guard lock(mutex);
        owned = false;
        stored.clear();
        item.clear();
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            if (it->requestor != e.xproperty.window || it->property != e.xproperty.atom)
                continue;
            const size_t size = std::min(chunk, it->data.size() - it->offset);
            XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(it->data.data() + it->offset),
                            static_cast<int>(size));
            it->offset += size;
            if (size == 0) { // the empty step ends the transfer
                XSelectInput(display, it->requestor, NoEventMask);
                transfers.erase(it);
            }
            XFlush(display);
            break;
        }
    } else if (e.type == DestroyNotify) {
        transfers.remove_if(
            [&](const ClipboardIncrTransfer &t) { return t.requestor == e.xdestroywindow.window; });
    } else if (e.type == fixesEventBase + XFixesSelectionNotify) {
        const auto &notice = reinterpret_cast<const XFixesSelectionNotifyEvent &>(e);
        if (notice.selection != clipboard || notice.owner == window)
            return; // our own writes are counted as they are made
        if (notice.subtype == XFixesSetSelectionOwnerNotify && notice.owner == None &&
            ownReleasesPending > 0) {
            --ownReleasesPending;
            return;
        }
        count->fetch_add(1);
    }
}

bool X11Clipboard::Owner::take(XConnection &x, const Item &written) {
    Display *display = x.display();
    std::map<Atom, std::string> targetsToServe;
    for (const auto &[name, bytes] : written) {
        targetsToServe[x.atom(name.c_str())] = bytes;
        if (name == plainText)
            for (const auto &alias : plainTextTargets())
                targetsToServe.emplace(x.atom(alias.c_str()), bytes);
    }
    const Time time = x.serverTime(window);
    {
        std::lock_guard lock(mutex);
        stored = std::move(targetsToServe);
        item = written;
        ownTime = time;
        owned = true;
    }
    XSetSelectionOwner(display, clipboard, window, time);
    if (XGetSelectionOwner(display, clipboard) != window) {
        std::lock_guard lock(mutex);
        owned = false;
        stored.clear();
        item.clear();
        return false;
    }
    count->fetch_add(1);
    return true;
}

void X11Clipboard::Owner::release(XConnection &x) {
    Time time = CurrentTime;
    {
        std::lock_guard lock(mutex);
        if (!owned)
            return;
        owned = false;
        stored.clear();
        item.clear();
        time = ownTime;
    }
    ++ownReleasesPending;
    XSetSelectionOwner(x.display(), clipboard, None, time);
    XFlush(x.display());
    count->fetch_add(1);
}

void X11Clipboard::Owner::handOff(XConnection &x) {
    {
        std::lock_guard lock(mutex);
        if (!owned)
            return;
    }
    Display *display = x.display();
    const Atom manager = x.atom("CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(display, manager) == None) {
        desktopLog(sys::SystemLogType::info,
                   "no clipboard manager is running: the clipboard's contents end with the service");
        return;
    }
    const Atom saveTargets = x.atom("SAVE_TARGETS");
    XConvertSelection(display, manager, saveTargets, x.atom("HARKENER_SAVED"), window, x.serverTime(window));
    XFlush(display);
    // The manager reads the contents from us before it answers: keep serving until then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (x.alive() && std::chrono::steady_clock::now() < deadline) {
        while (x.alive() && XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionNotify && e.xselection.selection == manager) {
                desktopLog(sys::SystemLogType::info,
                           e.xselection.property == None
                               ? "the clipboard manager refused the clipboard's contents"
                               : "the clipboard's contents were handed to the clipboard manager");
                return;
            }
            handle(x, e);
        }
        pollfd readable{x.fd(), POLLIN, 0};
        ::poll(&readable, 1, 50);
    }
    desktopLog(sys::SystemLogType::info,
               "the clipboard manager did not answer: the clipboard's contents end with the service");
}

X11Clipboard::X11Clipboard() {
    auto connection = XConnection::open();
    if (!connection)
        return;
    Display *display = connection->display();
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(display, &fixesEvent, &fixesError))
        return;
    auto owner = std::make_shared<Owner>();
    owner->count = count_;
    owner->fixesEventBase = fixesEvent;
    owner->clipboard = connection->atom("CLIPBOARD");
    owner->targets = connection->atom("TARGETS");
    owner->timestamp = connection->atom("TIMESTAMP");
    owner->incr = connection->atom("INCR");
    owner->utf8 = connection->atom("UTF8_STRING");
    owner->text = connection->atom("TEXT");
    owner->chunk = clipboardChunkSize(display);
    owner->window = XCreateSimpleWindow(display, connection->root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, owner->window, PropertyChangeMask);
    XFixesSelectSelectionInput(display, owner->window, owner->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(display);
    owner_ = owner;
    XConnection *x = connection.get();
    thread_ = std::make_unique<XEventThread>(std::move(connection),
                                             [owner, x](const XEvent &e) { owner->handle(*x, e); });
}

X11Clipboard::~X11Clipboard() {
    handOff();
    thread_.reset();
}

void X11Clipboard::handOff() {
    if (!thread_ || handedOff_.exchange(true))
        return;
    auto owner = owner_;
    XEventThread *thread = thread_.get();
    thread_->run([owner, thread] { owner->handOff(thread->connection()); }, std::chrono::seconds(4));
}

bool X11Clipboard::available() const {
    return thread_ && thread_->alive();
}

void X11Clipboard::clear() {
    if (!available())
        return;
    auto owner = owner_;
    XEventThread *thread = thread_.get();
    thread_->run([owner, thread] { owner->release(thread->connection()); });
}

void X11Clipboard::write(const std::vector<Item> &items) {
    if (items.empty()) {
        clear();
        return;
    }
    if (!available())
        return;
    auto owner = owner_;
    XEventThread *thread = thread_.get();
    thread_->run([owner, thread, item = items.front()] { owner->take(thread->connection(), item); });
}

std::optional<std::vector<Clipboard::Item>> X11Clipboard::items() {
    std::lock_guard readLock(readMutex_);
    if (!owner_)
        return std::nullopt;
    if (!reader_ || !reader_->alive()) {
        reader_ = XConnection::open();
        if (!reader_)
            return std::nullopt;
        readerWindow_ = XCreateSimpleWindow(reader_->display(), reader_->root(), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(reader_->display(), readerWindow_, PropertyChangeMask);
    }
    XConnection &x = *reader_;
    Display *display = x.display();
    const Window window = readerWindow_;
    const Atom clipboard = owner_->clipboard;
    Window current = XGetSelectionOwner(display, clipboard);
    auto ownContents = [&] {
        std::lock_guard lock(owner_->mutex);
        return owner_->item.empty() ? std::vector<Item>{} : std::vector<Item>{owner_->item};
    };
    if (!x.alive())
        return std::nullopt;
    if (current == None)
        return std::vector<Item>{};
    if (current == owner_->window)
        return ownContents();

    const auto giveUp = std::chrono::steady_clock::now() + readLimit;
    auto lastAnswer = std::chrono::steady_clock::now();
    // Waits for an answer while the owner keeps the selection: a busy owner is waited for, one that
    // went away or stopped answering is not.
    auto await = [&](const std::function<bool(const XEvent &)> &wanted, XEvent &e) {
        for (;;) {
            const auto deadline = std::min(giveUp, lastAnswer + answerLimit);
            const auto slice = std::min(deadline, std::chrono::steady_clock::now() + ownerCheck);
            if (x.waitForEvent(wanted, e, slice)) {
                lastAnswer = std::chrono::steady_clock::now();
                return true;
            }
            if (!x.alive() || std::chrono::steady_clock::now() >= deadline ||
                XGetSelectionOwner(display, clipboard) != current)
                return false;
        }
    };
    const Atom property = x.atom("HARKENER_CLIPBOARD");
    struct Answer {
        bool answered = false;            // false: no answer in time, the snapshot fails
        std::optional<std::string> bytes; // none: the owner refused this type
    };
    auto convert = [&](Atom target) -> Answer {
        XEvent e;
        while (XCheckTypedWindowEvent(display, window, SelectionNotify, &e)) {
        } // late answers to earlier requests
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        if (!await(
                [&](const XEvent &ev) {
                    return ev.type == SelectionNotify && ev.xselection.requestor == window &&
                           ev.xselection.target == target;
                },
                e))
            return {};
        if (e.xselection.property == None)
            return {true, std::nullopt};
        auto isNewValue = [&](const XEvent &ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == window &&
                   ev.xproperty.atom == property && ev.xproperty.state == PropertyNewValue;
        };
        while (XCheckIfEvent(
            display, &e,
            [](Display *, XEvent *ev, XPointer arg) -> Bool {
                return (*reinterpret_cast<decltype(isNewValue) *>(arg))(*ev) ? True : False;
            },
            reinterpret_cast<XPointer>(&isNewValue))) {
        } // the notice of the answer itself
        Atom type = None;
        std::string bytes = takeClipboardProperty(display, window, property, type);
        if (type != owner_->incr)
            return {true, std::move(bytes)};
        std::string whole;
        for (;;) { // each deletion asks the owner for the next step; an empty step ends
            if (!await(isNewValue, e))
                return {};
            std::string step = takeClipboardProperty(display, window, property, type);
            if (step.empty())
                return {true, std::move(whole)};
            whole += step;
        }
    };

    auto list = convert(owner_->targets);
    // An owner that has just given the selection up refuses: whoever holds it now is asked.
    for (int again = 0; list.answered && !list.bytes && again < 3; ++again) {
        const Window now = XGetSelectionOwner(display, clipboard);
        if (now == current || !x.alive())
            break;
        if (now == None)
            return std::vector<Item>{};
        if (now == owner_->window)
            return ownContents();
        current = now;
        list = convert(owner_->targets);
    }
    if (!list.answered || !list.bytes)
        return std::nullopt; // without the list of types nothing can be kept
    Item item;
    for (size_t at = 0; at + 4 <= list.bytes->size(); at += 4) {
        unsigned long target = 0;
        for (int b = 0; b < 4; ++b)
            target |= static_cast<unsigned long>(static_cast<unsigned char>((*list.bytes)[at + b]))
                      << (8 * b);
        const std::string name = x.atomName(target);
        if (isClipboardMetaTarget(name) || item.count(name))
            continue;
        auto answer = convert(target);
        if (!answer.answered)
            return std::nullopt;
        if (answer.bytes) // a type the owner refuses is lost, the others are kept
            item[name] = std::move(*answer.bytes);
    }
    if (!x.alive())
        return std::nullopt;
    if (item.empty())
        return std::vector<Item>{};
    return std::vector<Item>{item};
}

} // namespace platform::desktop
