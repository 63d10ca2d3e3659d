#pragma once
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/FocusedField.h"
#include "platform/desktop/PasteKeystroke.h"
#include "platform/sys/RunLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace harkener {

// Puts a text into the focused application through the clipboard and the paste keystroke, then
// gives the user's clipboard back unless someone changed it meanwhile. Runs on the main loop and
// never blocks it: the waits are delayed work.
class Paster {
public:
    // notSent: the keystroke could not be sent (the display is gone); the event spells it unconfirmed.
    enum class Outcome { landed, unconfirmed, notSent };
    static constexpr auto checkDelay = std::chrono::milliseconds(250);
    static constexpr auto readDelay = std::chrono::milliseconds(700);

    Paster(platform::sys::RunLoop &loop, std::shared_ptr<platform::desktop::Clipboard> clipboard,
           std::shared_ptr<platform::desktop::PasteKeystroke> keystroke,
           std::shared_ptr<platform::desktop::FocusedField> focus);

    // Calls `done` on the main loop once the clipboard is restored (about a second later):
    // landed when the focused field's length changed, unconfirmed otherwise; notSent at once
    // when the keystroke could not be sent.
    void paste(const std::string &text, std::function<void(Outcome)> done);

    static const char *name(Outcome outcome) { return outcome == Outcome::landed ? "landed" : "unconfirmed"; }

    // The focused element's character count, else its value's user-perceived characters.
    std::optional<int64_t> focusedTextLength();

private:
    using Snapshot = std::optional<std::vector<platform::desktop::Clipboard::Item>>;
    void restoreUnlessChanged(const Snapshot &saved, int64_t count);

    platform::sys::RunLoop &loop_;
    std::shared_ptr<platform::desktop::Clipboard> clipboard_;
    std::shared_ptr<platform::desktop::PasteKeystroke> keystroke_;
    std::shared_ptr<platform::desktop::FocusedField> focus_;

    // What the last paste saved and the change count of its own write: while the clipboard still
    // holds that write, a new paste saves the user's contents from here, not the dictated text.
    Snapshot lastSaved_;
    std::optional<int64_t> lastWrite_;
};

} // namespace harkener
