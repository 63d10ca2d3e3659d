#include "harkener-speech/Dictation/FieldWatcher.h"

#include "HarkenerCore/CorrectionStore.h"
#include "platform/sys/ManualClock.h"
#include "tests/HarkenerCore/TextTestFolder.h"
#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct WatcherRig {
    platform::sys::ManualClock clock{false};
    platform::sys::RunLoop loop{clock};
    HarkenerCoreTest::TextTestFolder folder;
    std::shared_ptr<test_support::FakeFocusedField> focus =
        std::make_shared<test_support::FakeFocusedField>();
    std::shared_ptr<HarkenerCore::CorrectionStore> store =
        std::make_shared<HarkenerCore::CorrectionStore>(folder.path() / "corrections.json");
    std::shared_ptr<harkener::FieldWatcher> watcher =
        std::make_shared<harkener::FieldWatcher>(loop, focus, store);
    std::vector<harkener::FieldWatcher::Pairs> reports;

    WatcherRig() {
        watcher->onLearned = [this](const harkener::FieldWatcher::Pairs &p) { reports.push_back(p); };
    }
    void wait(platform::sys::RunLoop::duration d) {
        clock.advance(d);
        loop.runPending();
    }
};

const std::string watcherSentence = "ci vediamo domani alle dieci";

TEST(FieldWatcherTest, CaretAtTheEndThenAnEditAndFocusElsewhereLearns) {
    WatcherRig rig;
    rig.focus->text = u"Buongiorno, ci vediamo domani alle dieci";
    rig.focus->caretAt = static_cast<int64_t>(rig.focus->text.size());
    ASSERT_TRUE(rig.watcher->watch(watcherSentence));
    EXPECT_EQ(rig.watcher->before(), u"Buongiorno, ");
    EXPECT_EQ(rig.watcher->after(), u"");

    rig.focus->text = u"Buongiorno, ci vediamo domani alle undici";
    rig.wait(1500ms);
    EXPECT_TRUE(rig.watcher->watching());
    EXPECT_TRUE(rig.reports.empty());
    rig.focus->focusedId = 2; // the user clicked into another application
    rig.wait(1500ms);
    EXPECT_FALSE(rig.watcher->watching());
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(rig.reports[0], (harkener::FieldWatcher::Pairs{{"dieci", "undici"}}));
    EXPECT_EQ(rig.store->all().size(), 1u);
}

TEST(FieldWatcherTest, LocatesTheLastOccurrenceAndKeepsTheLastSegmentSeen) {
    WatcherRig rig;
    // Twice, no caret: the last one is watched; contexts are capped at 40 units.
    const std::u16string longLead(50, u'x');
    rig.focus->text = longLead + u" ci vediamo domani alle dieci e ci vediamo domani alle dieci!";
    ASSERT_TRUE(rig.watcher->watch(watcherSentence));
    EXPECT_EQ(rig.watcher->before().size(), 40u);
    EXPECT_EQ(rig.watcher->before().substr(rig.watcher->before().size() - 3), u" e ");
    EXPECT_EQ(rig.watcher->after(), u"!");
    EXPECT_EQ(rig.watcher->locate(u"a e ci vediamo dopodomani alle dieci!"),
              std::nullopt); // before-context gone

    rig.focus->text = longLead + u" ci vediamo domani alle dieci e ci vediamo dopodomani alle dieci!";
    rig.wait(1500ms);
    rig.focus->text = u"   \n"; // select all, delete
    rig.wait(1500ms);
    EXPECT_FALSE(rig.watcher->watching());
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(rig.reports[0], (harkener::FieldWatcher::Pairs{{"domani", "dopodomani"}}));
}

TEST(FieldWatcherTest, NothingToLearnTheTimeLimitAndANewWatch) {
    {
        WatcherRig rig; // no edit: nothing learned, no report
        rig.focus->text = u"ci vediamo domani alle dieci";
        ASSERT_TRUE(rig.watcher->watch(watcherSentence));
        rig.focus->focusedId.reset();
        rig.wait(1500ms);
        EXPECT_FALSE(rig.watcher->watching());
        EXPECT_TRUE(rig.reports.empty());
        EXPECT_TRUE(rig.store->all().empty());
    }
    {
        WatcherRig rig; // the watch ends at the first poll after 120 s
        rig.focus->text = u"ci vediamo domani alle dieci";
        ASSERT_TRUE(rig.watcher->watch(watcherSentence));
        rig.wait(118500ms);
        EXPECT_TRUE(rig.watcher->watching());
        rig.wait(1500ms);
        EXPECT_FALSE(rig.watcher->watching());
    }
    {
        WatcherRig rig; // a new watch ends the running one first, learning from it
        rig.focus->text = u"ci vediamo domani alle dieci";
        ASSERT_TRUE(rig.watcher->watch(watcherSentence));
        rig.focus->text = u"ci vediamo domani alle undici";
        rig.wait(1500ms);
        rig.focus->text = u"altro testo";
        EXPECT_TRUE(rig.watcher->watch("altro testo"));
        EXPECT_EQ(rig.reports.size(), 1u);
        EXPECT_FALSE(rig.watcher->watch("assente")); // not in the field
    }
    {
        WatcherRig rig; // test mode: the edit is given by hand
        rig.watcher->startTesting(watcherSentence);
        rig.watcher->setLastSegment("ci vediamo domani alle undici");
        rig.watcher->finish();
        EXPECT_EQ(rig.reports.size(), 1u);
        EXPECT_FALSE(rig.watcher->testing());
    }
}

} // namespace
