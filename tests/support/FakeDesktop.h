#pragma once
// Scriptable desktop facilities for tests of the hot-key dictation.
#include "platform/desktop/Desktop.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class FakeKeyEvents final : public platform::desktop::KeyEvents {
public:
    bool watch(std::function<void(uint32_t)> onModifiers, std::function<void()> onKeyDown) override {
        ++watches;
        modifiers = std::move(onModifiers);
        keyDown = std::move(onKeyDown);
        return true;
    }
    int watches = 0;
    std::function<void(uint32_t)> modifiers;
    std::function<void()> keyDown;
};

class FakeEscapeHotKey final : public platform::desktop::EscapeHotKey {
public:
    void setOnPress(std::function<void()> onPress) override {
        ++handlers;
        press_ = std::move(onPress);
    }
    bool registerKey() override {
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
    int registrations = 0;
    bool registered = false;

private:
    std::function<void()> press_;
};

class FakeClipboard final : public platform::desktop::Clipboard {
public:
    std::vector<Item> items() override { return contents; }
    void clear() override {
        contents.clear();
        ++count;
    }
    void write(const std::vector<Item> &items) override {
        contents = items;
        ++count;
        history.push_back(items);
    }
    int64_t changeCount() override { return count; }
    std::vector<Item> contents;
    std::vector<std::vector<Item>> history; // every write
    int64_t count = 0;
};

// A text field with an identity; a paste inserts the clipboard's plain text at the caret.
class FakeFocusedField final : public platform::desktop::FocusedField {
public:
    std::optional<Element> focused() override {
        if (!focusedId)
            return std::nullopt;
        return Element{*focusedId};
    }
    std::optional<std::u16string> value(const Element &e) override {
        if (!focusedId || e.identity != *focusedId || !readable)
            return std::nullopt;
        return text;
    }
    std::optional<int64_t> caret(const Element &) override { return caretAt; }
    std::optional<int64_t> characterCount(const Element &) override {
        if (!reportsCount)
            return std::nullopt;
        return static_cast<int64_t>(text.size());
    }
    std::optional<uint64_t> focusedId = 1;
    std::u16string text;
    std::optional<int64_t> caretAt;
    bool readable = true;
    bool reportsCount = true;
};

class FakePasteKeystroke final : public platform::desktop::PasteKeystroke {
public:
    void send() override {
        ++sent;
        if (onSend)
            onSend();
    }
    int sent = 0;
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
};

} // namespace test_support
