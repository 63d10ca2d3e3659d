#include "harkener-speech/Dictation/HotkeyMonitor.h"
#include "harkener-speech/Dictation/EscapeKey.h"

#include "platform/sys/ManualClock.h"
#include "tests/support/FakeDesktop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
namespace mod = platform::desktop::modifier;

constexpr uint32_t chordKeys = mod::option | mod::command;

struct ChordRig {
    platform::sys::ManualClock clock{false};
    platform::sys::RunLoop loop{clock};
    test_support::FakeKeyEvents keys;
    int toggles = 0;
    std::shared_ptr<harkener::HotkeyMonitor> monitor =
        std::make_shared<harkener::HotkeyMonitor>(loop, [this] { ++toggles; });
    ChordRig() { monitor->start(keys); }
    void flags(uint32_t m) {
        keys.modifiers(m);
        loop.runPending();
    }
    void key() {
        keys.keyDown();
        loop.runPending();
    }
    void wait(platform::sys::RunLoop::duration d) {
        clock.advance(d);
        loop.runPending();
    }
};

TEST(HotkeyMonitorTest, EveryCellOfTheStateTable) {
    struct ChordCell {
        bool armed, fired;
        char event;
        bool armedAfter, firedAfter;
        int toggles;
    };
    // F: exactly the chord; O: another non-empty set; N: none; K: a key; T: the delayed call.
    const std::vector<ChordCell> cells = {
        {false, false, 'F', true, false, 0},  {false, false, 'O', false, false, 0},
        {false, false, 'N', false, false, 0}, {false, false, 'K', false, false, 0},
        {false, false, 'T', false, false, 0}, {true, false, 'F', true, false, 0},
        {true, false, 'O', true, false, 0},   {true, false, 'N', false, false, 1},
        {true, false, 'K', false, false, 0},  {true, false, 'T', true, true, 1},
        {true, true, 'F', true, true, 0},     {true, true, 'O', true, true, 0},
        {true, true, 'N', false, false, 0},   {true, true, 'K', false, true, 0},
        {true, true, 'T', true, true, 0},     {false, true, 'F', false, true, 0},
        {false, true, 'O', false, true, 0},   {false, true, 'N', false, false, 0},
        {false, true, 'K', false, true, 0},   {false, true, 'T', false, true, 0},
    };
    for (const auto &c : cells) {
        ChordRig rig;
        // Reach the starting state through events.
        if (c.armed || c.fired) {
            rig.flags(chordKeys);
            if (c.fired)
                rig.wait(180ms);
            if (!c.armed)
                rig.key();
        }
        const int before = rig.toggles;
        switch (c.event) {
        case 'F':
            rig.flags(chordKeys | mod::capsLock);
            break;
        case 'O':
            rig.flags(chordKeys | mod::shift);
            break;
        case 'N':
            rig.flags(0);
            break;
        case 'K':
            rig.key();
            break;
        case 'T':
            rig.wait(180ms);
            break;
        }
        const std::string where = std::string("from ") + (c.armed ? "armed" : "unarmed") + "/" +
                                  (c.fired ? "fired" : "unfired") + " on " + c.event;
        EXPECT_EQ(rig.monitor->armed(), c.armedAfter) << where;
        EXPECT_EQ(rig.monitor->fired(), c.firedAfter) << where;
        EXPECT_EQ(rig.toggles - before, c.toggles) << where;
    }
}

TEST(HotkeyMonitorTest, ChordExamplesFireOncePerPress) {
    {
        ChordRig rig; // released after 0.1 s: one toggle, at the release
        rig.flags(mod::option);
        rig.flags(chordKeys);
        rig.wait(100ms);
        EXPECT_EQ(rig.toggles, 0);
        rig.flags(0);
        EXPECT_EQ(rig.toggles, 1);
        rig.wait(1s);
        EXPECT_EQ(rig.toggles, 1);
    }
    {
        ChordRig rig; // held 2 s: one at 0.18 s, none at the release
        rig.flags(chordKeys);
        rig.wait(179ms);
        EXPECT_EQ(rig.toggles, 0);
        rig.wait(1ms);
        EXPECT_EQ(rig.toggles, 1);
        rig.wait(1820ms);
        rig.flags(0);
        EXPECT_EQ(rig.toggles, 1);
    }
    {
        ChordRig rig; // Space after 0.1 s: none
        rig.flags(chordKeys);
        rig.wait(100ms);
        rig.key();
        rig.wait(1s);
        rig.flags(0);
        EXPECT_EQ(rig.toggles, 0);
    }
    {
        ChordRig rig; // Shift added within 0.18 s: one at 0.18 s
        rig.flags(chordKeys);
        rig.wait(50ms);
        rig.flags(chordKeys | mod::shift);
        rig.wait(130ms);
        EXPECT_EQ(rig.toggles, 1);
    }
    for (uint32_t other : {mod::command, mod::control | mod::option}) {
        ChordRig rig; // Super alone, Control+Alt: none
        rig.flags(other);
        rig.wait(1s);
        rig.flags(0);
        EXPECT_EQ(rig.toggles, 0) << other;
    }
    {
        ChordRig rig; // Caps Lock and Num Lock on: still the chord
        rig.flags(chordKeys | mod::capsLock | mod::numLock);
        rig.wait(180ms);
        EXPECT_EQ(rig.toggles, 1);
    }
    {
        ChordRig rig; // the monitor dropped: its handlers idle
        rig.flags(chordKeys);
        rig.monitor.reset();
        rig.wait(1s);
        rig.keys.modifiers(0);
        EXPECT_EQ(rig.toggles, 0);
    }
}

TEST(HotkeyMonitorTest, EscapeRegistersOnceAndReachesNobodyWhenUnregistered) {
    auto hotKey = std::make_shared<test_support::FakeEscapeHotKey>();
    int presses = 0;
    harkener::EscapeKey escape(hotKey, [&] { ++presses; });
    hotKey->press();
    EXPECT_EQ(presses, 0);
    escape.enable();
    escape.enable();
    EXPECT_EQ(hotKey->registrations, 1);
    EXPECT_EQ(hotKey->handlers, 1);
    hotKey->press();
    EXPECT_EQ(presses, 1);
    escape.unregister();
    hotKey->press();
    EXPECT_EQ(presses, 1);
    escape.enable();
    EXPECT_EQ(hotKey->registrations, 2);
    EXPECT_EQ(hotKey->handlers, 1);
}

} // namespace
