#include "platform/desktop/X11Clipboard.h"
#include "platform/desktop/X11EscapeHotKey.h"
#include "platform/desktop/X11FrontApplication.h"
#include "platform/desktop/X11KeyEvents.h"
#include "platform/desktop/XTestPasteKeystroke.h"

#include "tests/support/DesktopTestApp.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestKeyboard.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopLostServerTest, FrontApplicationIsTheFocusedWindowsClass) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    platform::desktop::X11FrontApplication front;
    EXPECT_EQ(front.name(), std::nullopt);
    test_support::DesktopTestApp app;
    ASSERT_TRUE(app.started()) << app.failure();
    EXPECT_TRUE(test_support::waitUntil([&] { return front.name() == "HarkenerTestApp"; }))
        << "front application: " << front.name().value_or("none");
}

TEST(DesktopLostServerTest, AServerThatGoesAwayLeavesTheProcessRunningAndTheFacilitiesUnavailable) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    platform::sys::RunLoop loop;
    platform::desktop::X11KeyEvents keys(loop);
    bool lost = false;
    ASSERT_TRUE(keys.watch({[](uint32_t) {}, [] {}, [&] { lost = true; }}));
    platform::desktop::X11EscapeHotKey escape(loop);
    ASSERT_TRUE(escape.registerKey());
    platform::desktop::X11Clipboard clipboard;
    clipboard.write({{{platform::desktop::Clipboard::plainText, "ciao"}}});
    platform::desktop::XTestPasteKeystroke paste;
    test_support::XTestKeyboard keyboard;
    keyboard.press("Shift_L"); // a held key the paste must lift first
    keyboard.sync();
    ASSERT_TRUE(paste.send());
    platform::desktop::X11FrontApplication front;

    display.killServer();
    EXPECT_TRUE(loop.runUntil([&] { return lost; }, std::chrono::seconds(20)))
        << "the watch did not report the loss";
    EXPECT_FALSE(keys.watch({[](uint32_t) {}, [] {}, {}}));
    EXPECT_TRUE(test_support::waitUntil([&] {
        return !keys.available() && !escape.available() && !clipboard.available();
    })) << "the loss was not noticed";
    EXPECT_FALSE(paste.send());
    EXPECT_FALSE(paste.available());
    EXPECT_EQ(front.name(), std::nullopt);
    EXPECT_EQ(clipboard.items(), std::nullopt);
    clipboard.write({{{platform::desktop::Clipboard::plainText, "again"}}});
    EXPECT_FALSE(escape.registerKey());
    escape.unregisterKey();
}

} // namespace
