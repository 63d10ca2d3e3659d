#include "tests/support/ClipboardManagerStandIn.h"

#include "platform/desktop/XConnection.h"

#include <X11/Xlib.h>
#include <chrono>

namespace test_support {

ClipboardManagerStandIn::ClipboardManagerStandIn(std::function<Items()> read)
    : connection_(platform::desktop::XConnection::open()) {
    if (!connection_)
        return;
    Display *x = connection_->display();
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD_MANAGER", False), window, CurrentTime);
    XSync(x, False);
    thread_ = std::thread([this, read = std::move(read)] {
        XEvent e;
        if (!connection_->waitForEvent([](const XEvent &ev) { return ev.type == SelectionRequest; }, e,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(60)))
            return;
        saved_ = read();
        ++requests_;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = e.xselectionrequest.requestor;
        reply.xselection.selection = e.xselectionrequest.selection;
        reply.xselection.target = e.xselectionrequest.target;
        reply.xselection.time = e.xselectionrequest.time;
        reply.xselection.property = e.xselectionrequest.property;
        XSendEvent(connection_->display(), e.xselectionrequest.requestor, False, NoEventMask, &reply);
        XSync(connection_->display(), False);
    });
}

ClipboardManagerStandIn::Items ClipboardManagerStandIn::saved() {
    if (thread_.joinable())
        thread_.join();
    return saved_;
}

ClipboardManagerStandIn::~ClipboardManagerStandIn() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace test_support
