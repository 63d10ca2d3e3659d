#include "platform/desktop/X11Clipboard.h"

#include "platform/desktop/XConnection.h"
#include "tests/support/ClipboardManagerStandIn.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using platform::desktop::Clipboard;
using platform::desktop::X11Clipboard;

#define CLIPBOARD_TEST_DISPLAY(display)                                                                      \
    test_support::PrivateDisplay display;                                                                    \
    if (!display.started())                                                                                  \
    GTEST_SKIP() << "no private X server: " << display.failure()

TEST(X11ClipboardTest, AnotherOwnersTypesAreReadAndServedAgainAfterARestore) {
    CLIPBOARD_TEST_DISPLAY(display);
    X11Clipboard other, service, reader;
    const Clipboard::Item original = {{"text/html", "<b>hi</b>"}, {"UTF8_STRING", "hi"}};
    other.write({original});
    EXPECT_EQ(service.items(), std::vector<Clipboard::Item>({original}));

    // The service pastes its own text, then gives the user's contents back.
    service.clear();
    service.write({{{Clipboard::plainText, "ciao"}}});
    const auto pasted = reader.items().value_or(std::vector<Clipboard::Item>{});
    ASSERT_EQ(pasted.size(), 1u);
    for (const auto &name : X11Clipboard::plainTextTargets())
        EXPECT_EQ(pasted[0].at(name), "ciao") << name;
    service.clear();
    service.write({original});
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>({original}));
    EXPECT_EQ(service.items(), std::vector<Clipboard::Item>({original}));
}

TEST(X11ClipboardTest, LargeContentsRoundTripInSteps) {
    CLIPBOARD_TEST_DISPLAY(display);
    X11Clipboard owner, reader;
    std::string image(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 2654435761u) >> 13);
    owner.write({{{"image/png", image}}});
    const auto items = reader.items().value_or(std::vector<Clipboard::Item>{});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].count("image/png"), 1u);
    EXPECT_TRUE(items[0].at("image/png") == image) << "the image came back changed";
}

TEST(X11ClipboardTest, ClearGivesUpOwnershipAndAnEmptyClipboardReadsEmpty) {
    CLIPBOARD_TEST_DISPLAY(display);
    X11Clipboard service, reader;
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>{});
    service.write({{{Clipboard::plainText, "ciao"}}});
    ASSERT_EQ(reader.items().value_or(std::vector<Clipboard::Item>{}).size(), 1u);
    service.clear();
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>{});
    service.write({});
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>{});
}

TEST(X11ClipboardTest, ChangeCountSeesEveryOwnerAndOwnWritesOnce) {
    CLIPBOARD_TEST_DISPLAY(display);
    X11Clipboard service, other;
    const int64_t start = service.changeCount();
    service.write({{{Clipboard::plainText, "one"}}});
    EXPECT_EQ(service.changeCount(), start + 1);
    other.write({{{Clipboard::plainText, "two"}}});
    EXPECT_TRUE(test_support::waitUntil([&] { return service.changeCount() == start + 2; }))
        << "another client's write was not seen";
    // Whoever took the selection last is what the service reads.
    const auto items = service.items().value_or(std::vector<Clipboard::Item>{});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at(Clipboard::plainText), "two");
    other.clear();
    EXPECT_TRUE(test_support::waitUntil([&] { return service.changeCount() == start + 3; }))
        << "the other client's release was not seen";
}

TEST(X11ClipboardTest, AnOwnerThatNeverAnswersCostsOnlyTheTimeOut) {
    CLIPBOARD_TEST_DISPLAY(display);
    // A client that takes the selection and never reads its requests.
    auto silent = platform::desktop::XConnection::open();
    ASSERT_TRUE(silent);
    Display *x = silent->display();
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), window, CurrentTime);
    XSync(x, False);
    X11Clipboard service;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.items(), std::nullopt) << "an unread clipboard is not an empty one";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10 * X11Clipboard::answerLimit);
}

// Another application that owns the clipboard with plain text and answers each request after
// `delay`, as a busy one does; with `vanish` it destroys its window instead of answering the type.
struct SlowClipboardOwner {
    std::unique_ptr<platform::desktop::XConnection> connection = platform::desktop::XConnection::open();
    Window window = 0;
    std::thread thread;
    std::atomic<bool> stop{false};

    SlowClipboardOwner(std::chrono::milliseconds delay, bool vanish) {
        Display *x = connection->display();
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), window, CurrentTime);
        XSync(x, False);
        thread = std::thread([this, delay, vanish] {
            Display *x = connection->display();
            const Atom targets = XInternAtom(x, "TARGETS", False);
            const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
            while (!stop) {
                XEvent e;
                if (!connection->waitForEvent([](const XEvent &ev) { return ev.type == SelectionRequest; }, e,
                                              std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(100)))
                    continue;
                const XSelectionRequestEvent &request = e.xselectionrequest;
                if (vanish && request.target != targets) {
                    XDestroyWindow(x, window);
                    XSync(x, False);
                    return;
                }
                std::this_thread::sleep_for(delay); // busy with something else
                if (request.target == targets) {
                    Atom list[] = {targets, utf8};
                    XChangeProperty(x, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char *>(list), 2);
                } else {
                    XChangeProperty(x, request.requestor, request.property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>("slow"), 4);
                }
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = request.property;
                XSendEvent(x, request.requestor, False, NoEventMask, &reply);
                XSync(x, False);
            }
        });
    }
    ~SlowClipboardOwner() {
        stop = true;
        thread.join();
    }
};

TEST(X11ClipboardTest, ABusyOwnerIsWaitedForAndOneThatGoesAwayFailsTheReadAtOnce) {
    CLIPBOARD_TEST_DISPLAY(display);
    X11Clipboard service;
    {
        SlowClipboardOwner owner(std::chrono::milliseconds(700), false);
        EXPECT_EQ(service.items(), std::vector<Clipboard::Item>({{{"UTF8_STRING", "slow"}}}));
    }
    SlowClipboardOwner owner(std::chrono::milliseconds(0), true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.items(), std::nullopt) << "contents cut off by the owner's end are not a snapshot";
    EXPECT_LT(std::chrono::steady_clock::now() - start, X11Clipboard::answerLimit);
}

TEST(X11ClipboardTest, AtShutdownOwnedContentsGoToTheClipboardManagerOrTheLogSaysTheyAreLost) {
    CLIPBOARD_TEST_DISPLAY(display);
    test_support::LogCapture log("desktop");
    X11Clipboard reader;
    {
        X11Clipboard service;
        service.write({{{"text/html", "<i>kept</i>"}}});
    }
    EXPECT_FALSE(log.containing("no clipboard manager is running").empty());

    test_support::ClipboardManagerStandIn manager(
        [&] { return reader.items().value_or(std::vector<Clipboard::Item>{}); });
    {
        X11Clipboard service;
        service.write({{{"text/html", "<i>kept</i>"}}});
        service.handOff();
    } // the destructor does not ask again
    EXPECT_EQ(manager.saved(), std::vector<Clipboard::Item>({{{"text/html", "<i>kept</i>"}}}));
    EXPECT_EQ(manager.requests(), 1);
    EXPECT_FALSE(log.containing("handed to the clipboard manager").empty());
}

} // namespace

#undef CLIPBOARD_TEST_DISPLAY
