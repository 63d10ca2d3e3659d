#include "platform/desktop/AtspiFocusedField.h"

#include "tests/support/DesktopTestApp.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestKeyboard.h"

#include <gtest/gtest.h>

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

} // namespace
