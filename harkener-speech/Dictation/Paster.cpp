#include "harkener-speech/Dictation/Paster.h"

#include "HarkenerCore/UnicodeText.h"
#include "harkener-speech/Log.h"

namespace harkener {

Paster::Paster(platform::sys::RunLoop &loop, std::shared_ptr<platform::desktop::Clipboard> clipboard,
               std::shared_ptr<platform::desktop::PasteKeystroke> keystroke,
               std::shared_ptr<platform::desktop::FocusedField> focus)
    : loop_(loop), clipboard_(std::move(clipboard)), keystroke_(std::move(keystroke)),
      focus_(std::move(focus)) {}

std::optional<int64_t> Paster::focusedTextLength() {
    auto element = focus_->focused();
    if (!element)
        return std::nullopt;
    if (auto count = focus_->characterCount(*element))
        return count;
    if (auto value = focus_->value(*element)) {
        icu::UnicodeString text(reinterpret_cast<const UChar *>(value->data()),
                                static_cast<int32_t>(value->size()));
        return static_cast<int64_t>(HarkenerCore::UnicodeText::characterCount(text));
    }
    return std::nullopt;
}

void Paster::restoreUnlessChanged(const Snapshot &saved, int64_t count) {
    if (lastWrite_ == count)
        lastWrite_.reset(); // this paste is over; a later one saves what the clipboard then holds
    if (clipboard_->changeCount() != count)
        return; // someone copied something after the paste: theirs wins
    if (!saved) {
        // Clearing would not give the user's contents back: the dictated text is better than nothing.
        log("the clipboard could not be read before the paste: it keeps the dictated text");
        return;
    }
    clipboard_->clear();
    if (!saved->empty())
        clipboard_->write(*saved);
}

void Paster::paste(const std::string &text, std::function<void(Outcome)> done) {
    // The clipboard still holds an earlier paste's text, whose restore is pending and will now
    // find the clipboard changed: the user's contents are what that paste saved.
    Snapshot saved =
        lastWrite_ && clipboard_->changeCount() == *lastWrite_ ? lastSaved_ : clipboard_->items();
    const auto before = focusedTextLength();
    clipboard_->clear();
    // No transient-content marker: Linux clipboard managers have no common one.
    clipboard_->write({{{platform::desktop::Clipboard::plainText, text}}});
    const int64_t count = clipboard_->changeCount();
    lastSaved_ = saved;
    lastWrite_ = count;
    if (!keystroke_->send()) {
        loop_.post([this, saved = std::move(saved), count, done = std::move(done)] {
            restoreUnlessChanged(saved, count);
            done(Outcome::notSent);
        });
        return;
    }
    if (!before) {
        loop_.postAfter(readDelay, [this, saved = std::move(saved), count, done = std::move(done)] {
            restoreUnlessChanged(saved, count);
            done(Outcome::unconfirmed);
        });
        return;
    }
    loop_.postAfter(checkDelay, [this, saved = std::move(saved), count, before,
                                 done = std::move(done)]() mutable {
        const auto after = focusedTextLength();
        const Outcome outcome = after && *after != *before ? Outcome::landed : Outcome::unconfirmed;
        loop_.postAfter(readDelay, [this, saved = std::move(saved), count, outcome, done = std::move(done)] {
            restoreUnlessChanged(saved, count);
            done(outcome);
        });
    });
}

} // namespace harkener
