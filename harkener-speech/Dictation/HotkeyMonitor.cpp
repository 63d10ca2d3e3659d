#include "harkener-speech/Dictation/HotkeyMonitor.h"

namespace harkener {

namespace {

namespace mod = platform::desktop::modifier;
// Caps Lock, Num Lock and the function key are not part of the chord.
constexpr uint32_t hotkeyChordMask = mod::shift | mod::control | mod::option | mod::command;
constexpr uint32_t hotkeyChord = mod::option | mod::command;

} // namespace

HotkeyMonitor::HotkeyMonitor(platform::sys::RunLoop &loop, std::function<void()> onToggle,
                             std::function<void()> onLost)
    : loop_(loop), onToggle_(std::move(onToggle)), onLost_(std::move(onLost)) {}

HotkeyMonitor::~HotkeyMonitor() {
    if (keys_)
        keys_->unwatch();
}

bool HotkeyMonitor::start(platform::desktop::KeyEvents &keys) {
    std::weak_ptr<HotkeyMonitor> weak = weak_from_this();
    const bool watching = keys.watch({[weak](uint32_t modifiers) {
                                          if (auto self = weak.lock())
                                              self->modifiersChanged(modifiers);
                                      },
                                      [weak] {
                                          if (auto self = weak.lock())
                                              self->keyDown();
                                      },
                                      [weak] {
                                          auto self = weak.lock();
                                          if (!self)
                                              return;
                                          self->keys_ = nullptr; // the watch has ended by itself
                                          if (self->onLost_)
                                              self->onLost_();
                                      }});
    if (watching)
        keys_ = &keys;
    return watching;
}

void HotkeyMonitor::modifiersChanged(uint32_t modifiers) {
    const uint32_t m = modifiers & hotkeyChordMask;
    if (m != 0) {
        if (m != hotkeyChord || armed_ || fired_)
            return;
        armed_ = true;
        std::weak_ptr<HotkeyMonitor> weak = weak_from_this();
        loop_.postAfter(armDelay, [weak] {
            auto self = weak.lock();
            if (!self || !self->armed_ || self->fired_)
                return;
            self->fired_ = true;
            self->onToggle_();
        });
        return;
    }
    if (armed_ && !fired_)
        onToggle_();
    armed_ = false;
    fired_ = false;
}

void HotkeyMonitor::keyDown() {
    armed_ = false;
}

} // namespace harkener
