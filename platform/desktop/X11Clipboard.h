#pragma once
#include "platform/desktop/Clipboard.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform::desktop {

class XConnection;
class XEventThread;

// The X11 CLIPBOARD selection. Reading asks the owner for each of its types, with a time-out per
// answer; writing makes a hidden window of a thread of its own the owner, which serves the stored
// types until someone else takes the selection. X11 holds one item: a write keeps the first.
class X11Clipboard final : public Clipboard {
public:
    // How long one answer of another owner may take.
    static constexpr auto answerLimit = std::chrono::milliseconds(500);

    // Without a display the clipboard is empty and writes are dropped.
    X11Clipboard();
    // Hands what it still owns to a running clipboard manager, since X11 drops it with its owner.
    ~X11Clipboard() override;

    std::vector<Item> items() override;
    void clear() override;
    void write(const std::vector<Item> &items) override;
    int64_t changeCount() override { return count_->load(); }
    bool available() const;

    // Plain text's names besides Clipboard::plainText; all are served the same bytes.
    static const std::vector<std::string> &plainTextTargets();

    struct Owner; // the state of the owning thread

private:
    std::shared_ptr<std::atomic<int64_t>> count_ = std::make_shared<std::atomic<int64_t>>(0);
    std::shared_ptr<Owner> owner_;
    std::unique_ptr<XEventThread> thread_;
    std::mutex readMutex_;
    std::unique_ptr<XConnection> reader_; // used by items() only
    unsigned long readerWindow_ = 0;
};

} // namespace platform::desktop
