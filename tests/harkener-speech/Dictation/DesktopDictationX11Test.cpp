#include "harkener-speech/Dictation/FieldWatcher.h"
#include "harkener-speech/Dictation/Paster.h"

#include "HarkenerCore/CorrectionStore.h"
#include "platform/desktop/AtspiFocusedField.h"
#include "platform/desktop/X11Clipboard.h"
#include "platform/desktop/XTestPasteKeystroke.h"
#include "platform/sys/ManualClock.h"
#include "tests/HarkenerCore/TextTestFolder.h"
#include "tests/support/DesktopTestApp.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestKeyboard.h"

#include <gtest/gtest.h>

namespace {

using platform::desktop::Clipboard;

int64_t desktopDictationUtf16Length(const std::string &utf8) {
    int64_t units = 0;
    for (unsigned char byte : utf8)
        units += ((byte & 0xC0) != 0x80 ? 1 : 0) + (byte >= 0xF0 ? 1 : 0);
    return units;
}

// The real desktop facilities on a private desktop with the GTK test program in front, and a main
// loop on a hand-driven clock so each wait of the paste passes only once its event was seen.
struct DesktopDictationRig {
    test_support::PrivateDisplay display{true};
    std::optional<test_support::DesktopTestApp> app;
    platform::sys::ManualClock clock{false};
    platform::sys::RunLoop loop{clock};
    std::shared_ptr<platform::desktop::X11Clipboard> clipboard;
    std::shared_ptr<platform::desktop::AtspiFocusedField> focus;
    std::unique_ptr<harkener::Paster> paster;
    std::string skip;

    DesktopDictationRig() {
        if (!display.started()) {
            skip = "no private desktop: " + display.failure();
            return;
        }
        app.emplace();
        clipboard = std::make_shared<platform::desktop::X11Clipboard>();
        focus = std::make_shared<platform::desktop::AtspiFocusedField>();
        paster = std::make_unique<harkener::Paster>(
            loop, clipboard, std::make_shared<platform::desktop::XTestPasteKeystroke>(), focus);
    }

    std::optional<int64_t> focusedLength() {
        auto element = focus->focused();
        return element ? focus->characterCount(*element) : std::nullopt;
    }

    // Pastes `text`, which makes the focused entry read `expected`; `meanwhile` runs between the
    // landing check and the restore.
    std::optional<harkener::Paster::Outcome> paste(const std::string &text, const std::string &expected,
                                                   const std::function<void()> &meanwhile = {}) {
        std::optional<harkener::Paster::Outcome> outcome;
        paster->paste(text, [&](harkener::Paster::Outcome o) { outcome = o; });
        EXPECT_TRUE(app->waitForText("first", expected)) << "the paste did not reach the entry";
        EXPECT_TRUE(test_support::waitUntil([&] {
            return focusedLength() == desktopDictationUtf16Length(expected);
        })) << "the entry's new length was not seen";
        clock.advance(harkener::Paster::checkDelay);
        loop.runPending();
        if (meanwhile)
            meanwhile();
        clock.advance(harkener::Paster::readDelay);
        loop.runPending();
        return outcome;
    }
};

TEST(DesktopDictationX11Test, PastesLandAndTheUsersClipboardComesBackUnlessSomeoneCopiedMeanwhile) {
    DesktopDictationRig rig;
    if (!rig.skip.empty())
        GTEST_SKIP() << rig.skip;
    ASSERT_TRUE(rig.app->started()) << rig.app->failure();
    ASSERT_TRUE(test_support::waitUntil([&] { return rig.focusedLength() == 0; }))
        << "the entry was not found";
    platform::desktop::X11Clipboard other, reader;
    const Clipboard::Item original = {{"text/html", "<b>hi</b>"}, {"UTF8_STRING", "hi"}};
    other.write({original});

    EXPECT_EQ(rig.paste("ciao", "ciao"), harkener::Paster::Outcome::landed);
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>({original}))
        << "every earlier type is served again";

    rig.clipboard->clear();
    EXPECT_EQ(rig.paste("!", "ciao!"), harkener::Paster::Outcome::landed);
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>{}) << "an empty clipboard is empty again";

    const Clipboard::Item theirs = {{"UTF8_STRING", "theirs"}};
    EXPECT_EQ(rig.paste("?", "ciao!?",
                        [&] {
                            const int64_t before = rig.clipboard->changeCount();
                            other.write({theirs});
                            EXPECT_TRUE(test_support::waitUntil(
                                [&] { return rig.clipboard->changeCount() != before; }));
                        }),
              harkener::Paster::Outcome::landed);
    EXPECT_EQ(reader.items(), std::vector<Clipboard::Item>({theirs})) << "a copy made during the paste stays";
}

TEST(DesktopDictationX11Test, AWordChangedAfterThePasteIsLearnedWhenTheFocusMoves) {
    DesktopDictationRig rig;
    if (!rig.skip.empty())
        GTEST_SKIP() << rig.skip;
    ASSERT_TRUE(rig.app->started()) << rig.app->failure();
    ASSERT_TRUE(test_support::waitUntil([&] { return rig.focusedLength() == 0; }))
        << "the entry was not found";
    test_support::XTestKeyboard keyboard;
    // Code points and UTF-16 units differ from here on.
    const std::string typed = "\xF0\x9F\x98\x80 Ok, ";
    keyboard.type(typed);
    ASSERT_TRUE(rig.app->waitForText("first", typed));
    const std::string pasted = "ci vediamo domani";
    ASSERT_EQ(rig.paste(pasted, typed + pasted), harkener::Paster::Outcome::landed);

    HarkenerCoreTest::TextTestFolder folder;
    auto store = std::make_shared<HarkenerCore::CorrectionStore>(folder.path() / "corrections.json");
    auto watcher = std::make_shared<harkener::FieldWatcher>(rig.loop, rig.focus, store);
    std::vector<harkener::FieldWatcher::Pairs> learned;
    watcher->onLearned = [&](const harkener::FieldWatcher::Pairs &pairs) { learned.push_back(pairs); };
    ASSERT_TRUE(watcher->watch(pasted));
    EXPECT_EQ(watcher->before(), u"\U0001F600 Ok, ") << "the paste was not located at the caret";

    for (size_t i = 0; i < std::string("domani").size(); ++i)
        keyboard.tap("BackSpace");
    keyboard.type("lunedi");
    ASSERT_TRUE(rig.app->waitForText("first", typed + "ci vediamo lunedi"));
    rig.clock.advance(harkener::FieldWatcher::pollInterval);
    rig.loop.runPending();
    EXPECT_TRUE(learned.empty()) << "nothing is learned while the user is still in the field";

    keyboard.tap("Tab");
    ASSERT_TRUE(rig.app->waitForFocus("second"));
    const auto second = [&] { return rig.focus->focused() && rig.focusedLength() == 0; };
    ASSERT_TRUE(test_support::waitUntil(second)) << "the focus move was not seen";
    rig.clock.advance(harkener::FieldWatcher::pollInterval);
    rig.loop.runPending();
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0], harkener::FieldWatcher::Pairs({{"domani", "lunedi"}}));
}

} // namespace
