#include "platform/desktop/X11EscapeHotKey.h"

#include "platform/desktop/XConnection.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/XTestKeyboard.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

// Another client's attempt to grab Escape: it succeeds only when nobody else holds it.
struct EscapeTestRival {
    std::unique_ptr<platform::desktop::XConnection> connection = platform::desktop::XConnection::open();
    unsigned int code = XKeysymToKeycode(connection->display(), XK_Escape);

    bool grab() {
        return connection->checked([&] {
            XGrabKey(connection->display(), static_cast<int>(code), 0, connection->root(), False,
                     GrabModeAsync, GrabModeAsync);
        }) == 0;
    }
    void ungrab() {
        connection->checked(
            [&] { XUngrabKey(connection->display(), static_cast<int>(code), 0, connection->root()); });
    }
    bool receivesPress() {
        XEvent e;
        return connection->waitForEvent(
            [&](const XEvent &ev) { return ev.type == KeyPress && ev.xkey.keycode == code; }, e,
            std::chrono::steady_clock::now() + std::chrono::seconds(20));
    }
};

TEST(X11EscapeHotKeyTest, EscapeReachesTheHandlerOnlyWhileRegistered) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    platform::sys::RunLoop loop;
    platform::desktop::X11EscapeHotKey hotKey(loop);
    test_support::XTestKeyboard keyboard;
    EscapeTestRival rival;
    int presses = 0;
    hotKey.setOnPress([&] { ++presses; });

    ASSERT_TRUE(hotKey.registerKey());
    ASSERT_TRUE(hotKey.registerKey()) << "a second registration is the same grab";
    keyboard.tap("Escape");
    ASSERT_TRUE(loop.runUntil([&] { return presses == 1; }, std::chrono::seconds(20)))
        << "Escape was not seen";

    // With Caps Lock and Num Lock on the key is still the service's.
    keyboard.tap("Caps_Lock");
    keyboard.tap("Num_Lock");
    keyboard.tap("Escape");
    ASSERT_TRUE(loop.runUntil([&] { return presses == 2; }, std::chrono::seconds(20)))
        << "Escape with the locks on was not seen";
    keyboard.tap("Caps_Lock");
    keyboard.tap("Num_Lock");

    EXPECT_FALSE(rival.grab()) << "the grab is held while registered";
    hotKey.unregisterKey();
    EXPECT_TRUE(rival.grab()) << "one unregistration gives the key back";
    keyboard.tap("Escape");
    EXPECT_TRUE(rival.receivesPress());
    loop.runPending();
    EXPECT_EQ(presses, 2);
}

TEST(X11EscapeHotKeyTest, AKeyAnotherClientHoldsIsAQuietRefusal) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    platform::sys::RunLoop loop;
    platform::desktop::X11EscapeHotKey hotKey(loop);
    test_support::XTestKeyboard keyboard;
    EscapeTestRival rival;
    int presses = 0;
    hotKey.setOnPress([&] { ++presses; });
    ASSERT_TRUE(rival.grab());

    EXPECT_FALSE(hotKey.registerKey());
    keyboard.tap("Escape");
    EXPECT_TRUE(rival.receivesPress()) << "the other client keeps its key";
    hotKey.unregisterKey();
    EXPECT_TRUE(hotKey.available());
    loop.runPending();
    EXPECT_EQ(presses, 0);
}

} // namespace
