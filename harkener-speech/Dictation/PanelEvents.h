#pragma once
#include "harkener-speech/Out.h"
#include "platform/sys/RunLoop.h"

#include <memory>
#include <string>

namespace harkener {

// What the front end's floating panel shows, told through `panel` events. Main loop only.
class PanelEvents : public std::enable_shared_from_this<PanelEvents> {
public:
    enum class Kind { note, recording, working };

    PanelEvents(platform::sys::RunLoop &loop, Out &out) : loop_(loop), out_(out) {}

    void show();
    void setWorking();
    // Shows the text; hides the panel `seconds` later only if that very note is still up.
    void flash(const std::string &text, double seconds);

    Kind kind() const { return kind_; }
    const std::string &note() const { return note_; }

private:
    platform::sys::RunLoop &loop_;
    Out &out_;
    Kind kind_ = Kind::recording;
    std::string note_;
    uint64_t shown_ = 0; // raised by every show, working or flash
};

} // namespace harkener
