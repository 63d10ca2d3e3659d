#include "platform/desktop/Desktop.h"

#include "platform/desktop/AtspiFocusedField.h"
#include "platform/desktop/PulseSounds.h"
#include "platform/desktop/X11Clipboard.h"
#include "platform/desktop/X11EscapeHotKey.h"
#include "platform/desktop/X11FrontApplication.h"
#include "platform/desktop/X11KeyEvents.h"
#include "platform/desktop/XConnection.h"
#include "platform/desktop/XTestPasteKeystroke.h"

namespace platform::desktop {

namespace {

class SilentKeyEvents final : public KeyEvents {
public:
    bool watch(Handlers) override { return false; }
    void unwatch() override {}
};

class AbsentEscapeHotKey final : public EscapeHotKey {
public:
    void setOnPress(std::function<void()>) override {}
    bool registerKey() override { return false; }
    void unregisterKey() override {}
};

class EmptyClipboard final : public Clipboard {
public:
    std::optional<std::vector<Item>> items() override { return std::vector<Item>{}; }
    void clear() override {}
    void write(const std::vector<Item> &) override {}
    int64_t changeCount() override { return 0; }
    void handOff() override {}
};

class NoPasteKeystroke final : public PasteKeystroke {
public:
    bool send() override { return false; }
};

class NoFocusedField final : public FocusedField {
public:
    std::optional<Element> focused() override { return std::nullopt; }
    std::optional<std::u16string> value(const Element &) override { return std::nullopt; }
    std::optional<int64_t> caret(const Element &) override { return std::nullopt; }
    std::optional<int64_t> characterCount(const Element &) override { return std::nullopt; }
};

class NoFrontApplication final : public FrontApplication {
public:
    std::optional<std::string> name() override { return std::nullopt; }
};

class Silence final : public Sounds {
public:
    void play(const std::string &) override {}
};

} // namespace

Desktop Desktop::standIns() {
    return {std::make_shared<SilentKeyEvents>(), std::make_shared<AbsentEscapeHotKey>(),
            std::make_shared<EmptyClipboard>(),  std::make_shared<NoPasteKeystroke>(),
            std::make_shared<NoFocusedField>(),  std::make_shared<NoFrontApplication>(),
            std::make_shared<Silence>()};
}

Desktop Desktop::forDisplay(sys::RunLoop &loop) {
    if (!XConnection::open())
        return standIns();
    return {std::make_shared<X11KeyEvents>(loop),  std::make_shared<X11EscapeHotKey>(loop),
            std::make_shared<X11Clipboard>(),      std::make_shared<XTestPasteKeystroke>(),
            std::make_shared<AtspiFocusedField>(), std::make_shared<X11FrontApplication>(),
            std::make_shared<PulseSounds>()};
}

} // namespace platform::desktop
