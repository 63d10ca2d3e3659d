#pragma once
#include "platform/desktop/PasteKeystroke.h"

#include <memory>
#include <mutex>

namespace platform::desktop {

class XConnection;

// Ctrl+V through XTest. Fake key events add to the keys the user holds, so held Shift, Alt and
// Super keys are released first: the application sees the paste modifier alone.
class XTestPasteKeystroke final : public PasteKeystroke {
public:
    XTestPasteKeystroke();
    ~XTestPasteKeystroke() override;
    void send() override;
    // Opens the display again when the last connection was lost; false when there is none.
    bool available();

private:
    std::mutex mutex_;
    std::unique_ptr<XConnection> connection_;
};

} // namespace platform::desktop
