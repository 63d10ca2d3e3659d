#include "harkener-speech/Dictation/Paster.h"

#include "platform/sys/ManualClock.h"
#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Item = platform::desktop::Clipboard::Item;

struct PasterRig {
    platform::sys::ManualClock clock{false};
    platform::sys::RunLoop loop{clock};
    test_support::FakeDesktop desk;
    harkener::Paster paster{loop, desk.clipboard, desk.paste, desk.focus};
    std::optional<harkener::Paster::Outcome> outcome;

    PasterRig() {
        // The focused field takes the clipboard's plain text at its end.
        desk.paste->onSend = [this] {
            const auto &items = desk.clipboard->contents;
            if (!items.empty() && items[0].count(platform::desktop::Clipboard::plainText))
                for (char c : items[0].at(platform::desktop::Clipboard::plainText))
                    desk.focus->text.push_back(static_cast<char16_t>(c));
        };
    }
    void paste(const std::string &text) {
        paster.paste(text, [this](harkener::Paster::Outcome o) { outcome = o; });
        loop.runPending();
    }
    void wait(platform::sys::RunLoop::duration d) {
        clock.advance(d);
        loop.runPending();
    }
};

TEST(PasterTest, AGrowingFieldLandsAndTheClipboardGetsEveryTypeBack) {
    PasterRig rig;
    const Item rich = {
        {"text/html", "<b>x</b>"}, {"text/plain;charset=utf-8", "x"}, {"image/png", std::string("\0\1", 2)}};
    rig.desk.clipboard->contents = {rich};
    rig.desk.focus->text = u"Caro ";
    rig.paste("ciao");
    EXPECT_EQ(rig.desk.paste->sent, 1);
    EXPECT_EQ(rig.desk.clipboard->contents, (std::vector<Item>{{{"text/plain;charset=utf-8", "ciao"}}}));
    rig.wait(250ms);
    EXPECT_FALSE(rig.outcome); // the target application still has time to read the clipboard
    rig.wait(699ms);
    EXPECT_FALSE(rig.outcome);
    rig.wait(1ms);
    EXPECT_EQ(rig.outcome, harkener::Paster::Outcome::landed);
    EXPECT_EQ(rig.desk.clipboard->contents, (std::vector<Item>{rich}));
}

TEST(PasterTest, UnconfirmedCasesAndClipboardOwnership) {
    {
        PasterRig rig; // no readable length: unconfirmed after 700 ms, restored
        rig.desk.focus->focusedId.reset();
        rig.desk.clipboard->contents = {{{"text/plain;charset=utf-8", "mine"}}};
        rig.paste("ciao");
        rig.wait(699ms);
        EXPECT_FALSE(rig.outcome);
        rig.wait(1ms);
        EXPECT_EQ(rig.outcome, harkener::Paster::Outcome::unconfirmed);
        EXPECT_EQ(rig.desk.clipboard->contents, (std::vector<Item>{{{"text/plain;charset=utf-8", "mine"}}}));
    }
    {
        PasterRig rig; // an empty clipboard stays empty
        rig.paste("ciao");
        rig.wait(250ms);
        rig.wait(700ms);
        EXPECT_EQ(rig.outcome, harkener::Paster::Outcome::landed);
        EXPECT_TRUE(rig.desk.clipboard->contents.empty());
    }
    {
        PasterRig rig; // someone else's copy during the waits is kept
        rig.desk.clipboard->contents = {{{"text/plain;charset=utf-8", "old"}}};
        rig.paste("ciao");
        rig.wait(250ms);
        rig.wait(250ms);
        rig.desk.clipboard->write({{{"text/plain;charset=utf-8", "copied meanwhile"}}});
        rig.wait(450ms);
        ASSERT_TRUE(rig.outcome);
        EXPECT_EQ(rig.desk.clipboard->contents,
                  (std::vector<Item>{{{"text/plain;charset=utf-8", "copied meanwhile"}}}));
    }
    {
        PasterRig rig; // a same-length replacement cannot be told apart from nothing
        rig.desk.paste->onSend = [&rig] { rig.desk.focus->text = u"ciao"; };
        rig.desk.focus->text = u"xxxx";
        rig.paste("ciao");
        rig.wait(250ms);
        rig.wait(700ms);
        EXPECT_EQ(rig.outcome, harkener::Paster::Outcome::unconfirmed);
    }
    {
        PasterRig rig; // no count reported: the value's characters are counted (é as one)
        rig.desk.focus->reportsCount = false;
        rig.desk.focus->text = u"e\u0301";
        EXPECT_EQ(rig.paster.focusedTextLength(), 1);
    }
}

// A paste that begins while the one before still holds the clipboard (a cancelled dictation, then
// a quick new one) must give back the user's contents, not the earlier dictated text.
TEST(PasterTest, APasteOverAnEarlierPendingOneGivesTheUsersClipboardBack) {
    const Item mine = {{"text/plain;charset=utf-8", "mine"}};
    for (const bool copiedBetween : {false, true}) {
        PasterRig rig;
        rig.desk.clipboard->copiedElsewhere({mine});
        rig.paste("uno");
        rig.wait(300ms);
        const Item later = {{"text/plain;charset=utf-8", "copied between"}};
        if (copiedBetween)
            rig.desk.clipboard->copiedElsewhere({later});
        std::optional<harkener::Paster::Outcome> second;
        rig.paster.paste("due", [&](harkener::Paster::Outcome o) { second = o; });
        rig.loop.runPending();
        rig.wait(harkener::Paster::checkDelay);
        rig.wait(harkener::Paster::readDelay);
        ASSERT_TRUE(rig.outcome && second) << copiedBetween;
        EXPECT_EQ(rig.desk.clipboard->contents, (std::vector<Item>{copiedBetween ? later : mine}))
            << (copiedBetween ? "the copy made between the pastes" : "the contents before both pastes");
    }
}

TEST(PasterTest, AClipboardThatCouldNotBeReadIsNeverCleared) {
    // Its owner did not answer in time: clearing would lose the user's contents for nothing.
    PasterRig rig;
    rig.desk.clipboard->copiedElsewhere({{{"text/plain;charset=utf-8", "slow"}}});
    rig.desk.clipboard->unreadable = true;
    using harkener::Paster;
    rig.paste("ciao");
    rig.wait(Paster::checkDelay);
    rig.wait(Paster::readDelay);
    ASSERT_EQ(rig.outcome, harkener::Paster::Outcome::landed);
    EXPECT_EQ(rig.desk.clipboard->contents, (std::vector<Item>{{{"text/plain;charset=utf-8", "ciao"}}}));
}

TEST(PasterTest, AKeystrokeThatCannotBeSentGivesTheClipboardBackAtOnce) {
    PasterRig rig;
    rig.desk.clipboard->copiedElsewhere({{{"text/plain;charset=utf-8", "mine"}}});
    rig.desk.paste->displayGone = true;
    rig.paste("ciao");
    EXPECT_EQ(rig.outcome, harkener::Paster::Outcome::notSent);
    EXPECT_EQ(rig.desk.clipboard->contents, (std::vector<Item>{{{"text/plain;charset=utf-8", "mine"}}}));
    EXPECT_STREQ(harkener::Paster::name(harkener::Paster::Outcome::notSent), "unconfirmed");
}

} // namespace
