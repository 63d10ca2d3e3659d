#pragma once
// Scriptable desktop facilities for tests of the hot-key dictation. Each refuses and fails where
// the X11 / AT-SPI piece it stands for does: no display, a second watch, a lost display, an owner
// that does not answer.
#include "platform/desktop/Desktop.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// One watch at a time, as on X11; events reach only the watch in force.
class FakeKeyEvents final : public platform::desktop::KeyEvents {
public:
    bool watch(Handlers handlers) override {
        if (refuse || watching())
            return false;
        ++watches;
        handlers_ = std::move(handlers);
        return true;
    }
    void unwatch() override { handlers_.reset(); }
    bool watching() const { return handlers_.has_value(); }

    // The user changes the held modifiers / presses a key.
    void modifiers(uint32_t held) {
        if (handlers_)
            handlers_->onModifiers(held);
    }
    void keyDown() {
        if (handlers_)
            handlers_->onKeyDown();
    }
    // The display goes away: the watch ends with its loss report; further watches are refused.
    void lose() {
        refuse = true;
        auto handlers = std::move(handlers_);
        handlers_.reset();
        if (handlers && handlers->onLost)
            handlers->onLost();
    }

    int watches = 0; // watches granted
    bool refuse = false;

private:
    std::optional<Handlers> handlers_;
};

class FakeEscapeHotKey final : public platform::desktop::EscapeHotKey {
public:
    void setOnPress(std::function<void()> onPress) override {
        ++handlers;
        press_ = std::move(onPress);
    }
    // Grabs once however often it is called; refused while another client holds Escape.
    bool registerKey() override {
        if (refuse)
            return false;
        if (!registered)
            ++registrations;
        registered = true;
        return true;
    }
    void unregisterKey() override { registered = false; }
    // The user presses Escape: only a registered key reaches the handler.
    void press() {
        if (registered && press_)
            press_();
    }
    int handlers = 0;
    int registrations = 0; // grabs made
    bool registered = false;
    bool refuse = false;

private:
    std::function<void()> press_;
};

// The X11 selection: one item; the service's clear() gives up only what it owns itself.
class FakeClipboard final : public platform::desktop::Clipboard {
public:
    std::optional<std::vector<Item>> items() override {
        ++reads;
        if (unreadable)
            return std::nullopt;
        return contents;
    }
    void clear() override {
        if (!owned)
            return;
        owned = false;
        contents.clear();
        ++count;
    }
    void write(const std::vector<Item> &items) override {
        if (items.empty()) {
            clear();
            return;
        }
        contents = {items.front()};
        owned = true;
        ++count;
        history.push_back(contents);
    }
    int64_t changeCount() override { return count; }
    void handOff() override {
        if (owned)
            handedOff.push_back(contents);
    }
    // Another application copies `items`.
    void copiedElsewhere(std::vector<Item> items) {
        contents = std::move(items);
        owned = false;
        ++count;
    }
    std::vector<Item> contents;
    std::vector<std::vector<Item>> history;   // every write of the service
    std::vector<std::vector<Item>> handedOff; // what each hand-off gave a clipboard manager
    int64_t count = 0;
    int reads = 0;
    bool owned = false;
    // The owner does not answer in time, or went away while it was read.
    bool unreadable = false;
};

// A text field with an identity; a paste inserts the clipboard's plain text at the caret. Only the
// element it handed out answers; a password field (`readable` false) gives no value and no length.
class FakeFocusedField final : public platform::desktop::FocusedField {
public:
    std::optional<Element> focused() override {
        if (!focusedId)
            return std::nullopt;
        return Element{*focusedId};
    }
    std::optional<std::u16string> value(const Element &e) override {
        if (!answers(e) || !readable)
            return std::nullopt;
        return text;
    }
    std::optional<int64_t> caret(const Element &e) override {
        if (!answers(e))
            return std::nullopt;
        return caretAt;
    }
    std::optional<int64_t> characterCount(const Element &e) override {
        if (!answers(e) || !readable || !reportsCount)
            return std::nullopt;
        return static_cast<int64_t>(text.size());
    }
    std::optional<uint64_t> focusedId = 1;
    std::u16string text;
    std::optional<int64_t> caretAt;
    bool readable = true;
    bool reportsCount = true;

private:
    bool answers(const Element &e) const { return focusedId && e.identity == *focusedId; }
};

class FakePasteKeystroke final : public platform::desktop::PasteKeystroke {
public:
    bool send() override {
        if (displayGone)
            return false;
        ++sent;
        if (onSend)
            onSend();
        return true;
    }
    int sent = 0;
    bool displayGone = false;
    std::function<void()> onSend;
};

class FakeFrontApplication final : public platform::desktop::FrontApplication {
public:
    std::optional<std::string> name() override { return appName; }
    std::optional<std::string> appName = "Editor";
};

class FakeSounds final : public platform::desktop::Sounds {
public:
    void play(const std::string &name) override { played.push_back(name); }
    std::vector<std::string> played;
};

struct FakeDesktop {
    std::shared_ptr<FakeKeyEvents> keys = std::make_shared<FakeKeyEvents>();
    std::shared_ptr<FakeEscapeHotKey> escape = std::make_shared<FakeEscapeHotKey>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakePasteKeystroke> paste = std::make_shared<FakePasteKeystroke>();
    std::shared_ptr<FakeFocusedField> focus = std::make_shared<FakeFocusedField>();
    std::shared_ptr<FakeFrontApplication> front = std::make_shared<FakeFrontApplication>();
    std::shared_ptr<FakeSounds> sounds = std::make_shared<FakeSounds>();

    platform::desktop::Desktop desktop() const {
        return {keys, escape, clipboard, paste, focus, front, sounds};
    }

    // The display goes away under every X11 piece at once.
    void loseDisplay() {
        keys->lose();
        escape->refuse = true;
        escape->registered = false;
        clipboard->unreadable = true;
        paste->displayGone = true;
    }
};

} // namespace test_support
