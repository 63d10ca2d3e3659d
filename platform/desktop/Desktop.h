#pragma once
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/EscapeHotKey.h"
#include "platform/desktop/FocusedField.h"
#include "platform/desktop/FrontApplication.h"
#include "platform/desktop/KeyEvents.h"
#include "platform/desktop/PasteKeystroke.h"
#include "platform/desktop/Sounds.h"
#include "platform/sys/RunLoop.h"

#include <memory>

namespace platform::desktop {

// The desktop facilities hot-key dictation works through. Called from the main thread; their
// events arrive on the main loop.
struct Desktop {
    std::shared_ptr<KeyEvents> keys;
    std::shared_ptr<EscapeHotKey> escape;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<PasteKeystroke> paste;
    std::shared_ptr<FocusedField> focus;
    std::shared_ptr<FrontApplication> front;
    std::shared_ptr<Sounds> sounds;

    // Stand-ins that do nothing: no key events, no Escape, an empty clipboard, a paste that
    // cannot be confirmed, no focused field, silence.
    static Desktop standIns();
    // The desktop's own facilities when a display opens (events go to `loop`), else the stand-ins.
    static Desktop forDisplay(sys::RunLoop &loop);
};

} // namespace platform::desktop
