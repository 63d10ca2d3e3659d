#include "platform/desktop/AccessibilityTrust.h"

#include "tests/support/LogCapture.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

using platform::desktop::accessibilityTrusted;

TEST(AccessibilityTrustTest, TrustedWithADisplayAndAnAnsweringBusAndThePromptSwitchesAccessibilityOn) {
    test_support::PrivateDisplay display(true);
    if (!display.started())
        GTEST_SKIP() << "no private desktop: " << display.failure();
    test_support::LogCapture log("desktop");
    EXPECT_TRUE(accessibilityTrusted(false));
    EXPECT_TRUE(log.lines().empty()) << "without the prompt nothing is switched";
    EXPECT_TRUE(accessibilityTrusted(true));
    EXPECT_EQ(log.containing("switched the desktop's accessibility on").size(), 1u);
    EXPECT_TRUE(accessibilityTrusted(true));
    EXPECT_EQ(log.lines().size(), 1u) << "a switch that is on stays as it is";
}

TEST(AccessibilityTrustTest, UntrustedWithoutADisplayOrWithoutTheBus) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    {
        test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                    ("unix:path=" + (display.folder() / "no-bus").string()).c_str());
        EXPECT_FALSE(accessibilityTrusted(true));
    }
    test_support::ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_FALSE(accessibilityTrusted(false));
}

} // namespace
