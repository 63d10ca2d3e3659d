#pragma once
#include "platform/desktop/Clipboard.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform::desktop {
class XConnection;
}

namespace test_support {

// A clipboard manager on the current DISPLAY: it owns CLIPBOARD_MANAGER and, asked to save
// (SAVE_TARGETS), reads the clipboard through `read` and says it did. One request, within 60 s.
class ClipboardManagerStandIn {
public:
    using Items = std::vector<platform::desktop::Clipboard::Item>;
    explicit ClipboardManagerStandIn(std::function<Items()> read);
    ~ClipboardManagerStandIn();

    // Waits for the request to be answered (or the 60 s to pass); what was saved, once.
    Items saved();
    // Requests answered: 0 or 1.
    int requests() const { return requests_; }

private:
    std::unique_ptr<platform::desktop::XConnection> connection_;
    Items saved_;
    int requests_ = 0;
    std::thread thread_;
};

} // namespace test_support
