#include "harkener-speech/Dictation/HotkeyMonitor.h"

#include "platform/desktop/X11KeyEvents.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/XTestKeyboard.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace mod = platform::desktop::modifier;

// Counts what reaches the monitor, so each step can wait for its own events.
class ChordX11Recorder final : public platform::desktop::KeyEvents {
public:
    explicit ChordX11Recorder(platform::desktop::KeyEvents &real) : real_(real) {}
    bool watch(Handlers handlers) override {
        return real_.watch({[this, onModifiers = handlers.onModifiers](uint32_t m) {
                                modifiers.push_back(m);
                                onModifiers(m);
                            },
                            [this, onKeyDown = handlers.onKeyDown] {
                                ++keyDowns;
                                onKeyDown();
                            },
                            handlers.onLost});
    }
    void unwatch() override { real_.unwatch(); }
    size_t events() const { return modifiers.size() + static_cast<size_t>(keyDowns); }
    std::vector<uint32_t> modifiers;
    int keyDowns = 0;

private:
    platform::desktop::KeyEvents &real_;
};

// One step: "+Key" presses, "-Key" releases, "=Key" taps a key that reports nothing (a lock),
// "wait" moves the clock; `events` is how many events the step makes reach the monitor.
struct ChordX11Step {
    std::string action;
    size_t events = 0;
    std::chrono::milliseconds wait{0};
};

struct ChordX11Case {
    const char *name;
    std::vector<ChordX11Step> steps;
    int toggles;
};

TEST(HotkeyMonitorX11Test, ChordsTypedThroughTheServer) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    const auto wait = [](std::chrono::milliseconds d) { return ChordX11Step{"wait", 0, d}; };
    const std::vector<ChordX11Case> cases = {
        {"released after 0.1 s",
         {{"+Alt_L", 1}, {"+Super_L", 1}, wait(100ms), {"-Super_L", 1}, {"-Alt_L", 1}},
         1},
        {"held past 0.18 s",
         {{"+Alt_L", 1}, {"+Super_L", 1}, wait(180ms), wait(300ms), {"-Super_L", 1}, {"-Alt_L", 1}},
         1},
        {"then Space",
         {{"+Alt_L", 1}, {"+Super_L", 1}, {"+space", 1}, {"-space", 0}, {"-Super_L", 1}, {"-Alt_L", 1}},
         0},
        {"with Shift",
         {{"+Alt_L", 1}, {"+Super_L", 1}, {"+Shift_L", 1}, {"-Shift_L", 1}, {"-Super_L", 1}, {"-Alt_L", 1}},
         1},
        {"Super alone", {{"+Super_L", 1}, wait(300ms), {"-Super_L", 1}}, 0},
        {"Control and Alt",
         {{"+Control_L", 1}, {"+Alt_L", 1}, wait(300ms), {"-Alt_L", 1}, {"-Control_L", 1}},
         0},
        {"right-hand keys", {{"+Alt_R", 1}, {"+Super_R", 1}, {"-Super_R", 1}, {"-Alt_R", 1}}, 1},
        {"with Caps Lock on",
         {{"=Caps_Lock", 0},
          {"+Alt_L", 1},
          {"+Super_L", 1},
          {"-Super_L", 1},
          {"-Alt_L", 1},
          {"=Caps_Lock", 0}},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::sys::ManualClock clock(false);
        platform::sys::RunLoop loop(clock);
        platform::desktop::X11KeyEvents keys(loop);
        ChordX11Recorder recorder(keys);
        int toggles = 0;
        auto monitor = std::make_shared<harkener::HotkeyMonitor>(loop, [&] { ++toggles; });
        ASSERT_TRUE(monitor->start(recorder));
        ASSERT_TRUE(keys.available());
        test_support::XTestKeyboard keyboard;
        size_t expected = 0;
        for (const auto &step : c.steps) {
            if (step.action == "wait") {
                clock.advance(step.wait);
                loop.wake();
                loop.runPending();
                continue;
            }
            const std::string key = step.action.substr(1);
            if (step.action[0] == '+')
                keyboard.press(key);
            else if (step.action[0] == '-')
                keyboard.release(key);
            else
                keyboard.tap(key);
            keyboard.sync();
            expected += step.events;
            ASSERT_TRUE(loop.runUntil([&] { return recorder.events() >= expected; }, 20s)) << step.action;
        }
        // A key whose events would come late shows up before the key pressed next.
        keyboard.tap("x");
        ASSERT_TRUE(
            loop.runUntil([&] { return recorder.keyDowns > 0 && recorder.events() == expected + 1; }, 20s))
            << "events beyond the expected ones arrived";
        EXPECT_EQ(toggles, c.toggles);
    }
}

TEST(HotkeyMonitorX11Test, ReleasingOneOfTwoShiftsChangesNothing) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    platform::sys::RunLoop loop;
    platform::desktop::X11KeyEvents keys(loop);
    std::vector<uint32_t> seen;
    int keyDowns = 0;
    ASSERT_TRUE(keys.watch({[&](uint32_t m) { seen.push_back(m); }, [&] { ++keyDowns; }, {}}));
    test_support::XTestKeyboard keyboard;
    keyboard.press("Shift_L");
    keyboard.press("Shift_R");
    keyboard.release("Shift_R");
    keyboard.press("Shift_L"); // an auto-repeat
    keyboard.release("Shift_L");
    keyboard.tap("x");
    ASSERT_TRUE(loop.runUntil([&] { return keyDowns == 1; }, 20s));
    EXPECT_EQ(seen, std::vector<uint32_t>({mod::shift, 0}));
}

TEST(HotkeyMonitorX11Test, KeysHeldBeforeTheWatchStartsCount) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    test_support::XTestKeyboard keyboard;
    keyboard.press("Alt_L");
    keyboard.sync();
    platform::sys::RunLoop loop;
    platform::desktop::X11KeyEvents keys(loop);
    std::vector<uint32_t> seen;
    ASSERT_TRUE(keys.watch({[&](uint32_t m) { seen.push_back(m); }, [] {}, {}}));
    keyboard.press("Super_L");
    ASSERT_TRUE(loop.runUntil([&] { return !seen.empty(); }, 20s));
    EXPECT_EQ(seen.front(), mod::option | mod::command);
}

} // namespace
