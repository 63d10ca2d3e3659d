#include "platform/desktop/X11FrontApplication.h"

#include "platform/desktop/XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::desktop {

namespace {

std::optional<std::string> windowClassOf(Display *display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    std::optional<std::string> name;
    if (hint.res_class && *hint.res_class)
        name = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

Window activeWindowOf(XConnection &x) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window active = None;
    if (XGetWindowProperty(x.display(), x.root(), x.atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        active = static_cast<Window>(reinterpret_cast<unsigned long *>(data)[0]);
    if (data)
        XFree(data);
    return active;
}

// The class of `window` or, climbing towards the root, of the first window that has one.
std::optional<std::string> classOfFocus(Display *display, Window window) {
    for (int depth = 0; window != None && depth < 64; ++depth) {
        if (auto name = windowClassOf(display, window))
            return name;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        if (parent == root)
            return std::nullopt;
        window = parent;
    }
    return std::nullopt;
}

} // namespace

X11FrontApplication::X11FrontApplication() = default;
X11FrontApplication::~X11FrontApplication() = default;

std::optional<std::string> X11FrontApplication::name() {
    std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->alive())
        connection_ = XConnection::open();
    if (!connection_)
        return std::nullopt;
    XConnection &x = *connection_;
    std::optional<std::string> name;
    x.checked([&] {
        if (const Window active = activeWindowOf(x); active != None)
            name = windowClassOf(x.display(), active);
        if (name)
            return;
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x.display(), &focus, &revert);
        if (focus != None && focus != PointerRoot)
            name = classOfFocus(x.display(), focus);
    });
    return name;
}

} // namespace platform::desktop
