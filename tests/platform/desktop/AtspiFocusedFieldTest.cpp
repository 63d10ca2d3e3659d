#include "platform/desktop/AtspiFocusedField.h"

#include "tests/support/DesktopTestApp.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestKeyboard.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using platform::desktop::AtspiFocusedField;

TEST(AtspiFocusedFieldTest, TextCaretAndLengthCountUtf16UnitsAndPasswordsGiveNothing) {
    test_support::PrivateDisplay display(true);
    if (!display.started())
        GTEST_SKIP() << "no private desktop: " << display.failure();
    test_support::DesktopTestApp app;
    ASSERT_TRUE(app.started()) << app.failure();
    AtspiFocusedField field;
    ASSERT_TRUE(test_support::waitUntil([&] { return field.available(); }))
        << "the accessibility bus was not reached";
    test_support::XTestKeyboard keyboard;

    // A character outside the Basic Multilingual Plane is one code point but two UTF-16 units.
    keyboard.type("\xF0\x9F\x98\x80"
                  "ab");
    ASSERT_TRUE(app.waitForText("first", "\xF0\x9F\x98\x80"
                                         "ab"));
    std::optional<platform::desktop::FocusedField::Element> first;
    ASSERT_TRUE(test_support::waitUntil([&] {
        first = field.focused();
        return first && field.value(*first) == std::u16string(u"\U0001F600ab");
    })) << "the focused entry's text was not read";
    EXPECT_EQ(field.caret(*first), 4);
    EXPECT_EQ(field.characterCount(*first), 4);
    keyboard.tap("Left");
    EXPECT_TRUE(test_support::waitUntil([&] { return field.caret(*first) == 3; }));

    keyboard.tap("Tab");
    ASSERT_TRUE(app.waitForFocus("second"));
    std::optional<platform::desktop::FocusedField::Element> second;
    ASSERT_TRUE(test_support::waitUntil([&] {
        second = field.focused();
        return second && !(*second == *first);
    })) << "the focus move was not seen";
    EXPECT_EQ(field.value(*second), std::u16string());
    EXPECT_EQ(field.value(*first), std::u16string(u"\U0001F600ab")) << "an element keeps its identity";

    keyboard.tap("Tab");
    ASSERT_TRUE(app.waitForFocus("password"));
    keyboard.type("secret");
    ASSERT_TRUE(app.waitForText("password", "secret"));
    std::optional<platform::desktop::FocusedField::Element> password;
    ASSERT_TRUE(test_support::waitUntil([&] {
        password = field.focused();
        return password && !(*password == *first) && !(*password == *second);
    })) << "the password entry never had the focus";
    EXPECT_EQ(field.value(*password), std::nullopt);
    EXPECT_EQ(field.characterCount(*password), std::nullopt);
}

// The desktop's accessibility bus goes away in the middle of a sequence and comes back: while it is gone
// every use fails plainly, and the next use after it returns finds the focused field on the new bus.
TEST(AtspiFocusedFieldTest, AnAccessibilityBusThatRestartsIsJoinedAgainOnTheNextUse) {
    test_support::PrivateDisplay display(true);
    if (!display.started())
        GTEST_SKIP() << "no private desktop: " << display.failure();
    auto app = std::make_unique<test_support::DesktopTestApp>();
    ASSERT_TRUE(app->started()) << app->failure();
    AtspiFocusedField field;
    test_support::XTestKeyboard keyboard;
    keyboard.type("one");
    ASSERT_TRUE(app->waitForText("first", "one"));
    std::optional<platform::desktop::FocusedField::Element> before;
    ASSERT_TRUE(test_support::waitUntil([&] {
        before = field.focused();
        return before && field.value(*before) == std::u16string(u"one");
    })) << "the focused entry was not read on the first bus";

    ASSERT_TRUE(display.stopAccessibilityBus()) << "the accessibility bus did not go away";
    EXPECT_TRUE(test_support::waitUntil([&] { return !field.available(); }))
        << "the closed connection was not seen";
    EXPECT_EQ(field.focused(), std::nullopt);
    EXPECT_EQ(field.value(*before), std::nullopt);
    EXPECT_EQ(field.caret(*before), std::nullopt);
    EXPECT_EQ(field.characterCount(*before), std::nullopt);
    EXPECT_FALSE(field.available());

    ASSERT_TRUE(display.startAccessibilityBus()) << display.failure();
    // An application joins the accessibility bus that is there when it starts.
    app.reset();
    app = std::make_unique<test_support::DesktopTestApp>();
    ASSERT_TRUE(app->started()) << app->failure();
    keyboard.type("two");
    ASSERT_TRUE(app->waitForText("first", "two"));
    std::optional<platform::desktop::FocusedField::Element> after;
    ASSERT_TRUE(test_support::waitUntil([&] {
        after = field.focused();
        return after && field.value(*after) == std::u16string(u"two");
    })) << "the focused entry was not found again after the bus came back";
    EXPECT_TRUE(field.available());
    EXPECT_EQ(field.characterCount(*after), 3);
    EXPECT_FALSE(*after == *before) << "an element of the old bus is not taken for one of the new";
    EXPECT_EQ(field.value(*before), std::nullopt);
}

} // namespace
