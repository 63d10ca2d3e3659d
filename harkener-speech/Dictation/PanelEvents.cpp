#include "harkener-speech/Dictation/PanelEvents.h"

#include <chrono>

namespace harkener {

void PanelEvents::show() {
    kind_ = Kind::recording;
    ++shown_;
    out_.emit("panel", std::nullopt, {{"state", "show"}});
}

void PanelEvents::setWorking() {
    kind_ = Kind::working;
    ++shown_;
    out_.emit("panel", std::nullopt, {{"state", "working"}});
}

void PanelEvents::flash(const std::string &text, double seconds) {
    kind_ = Kind::note;
    note_ = text;
    const uint64_t mine = ++shown_;
    out_.emit("panel", std::nullopt, {{"state", "flash"}, {"text", text}, {"seconds", seconds}});
    std::weak_ptr<PanelEvents> weak = weak_from_this();
    const auto delay =
        std::chrono::duration_cast<platform::sys::RunLoop::duration>(std::chrono::duration<double>(seconds));
    loop_.postAfter(delay, [weak, mine] {
        auto self = weak.lock();
        // A newer show, working or flash keeps the panel up, even a flash of the same text.
        if (self && self->kind_ == Kind::note && self->shown_ == mine)
            self->out_.emit("panel", std::nullopt, {{"state", "hide"}});
    });
}

} // namespace harkener
