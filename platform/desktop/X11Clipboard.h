#pragma once
#include "platform/desktop/Clipboard.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform::desktop {

class XConnection;
class XEventThread;

// The X11 CLIPBOARD selection. Reading asks the owner for each of its types and waits while the
// owner keeps the selection and answers: each answer may take answerLimit after the one before, the
// whole read readLimit. Writing makes a hidden window of a thread of its own the owner, which serves
// the stored types until someone else takes the selection. X11 holds one item: a write keeps the first.
class X11Clipboard final : public Clipboard {
public:
    // A busy application answers within this; a hung one is given up on after it.
    static constexpr auto answerLimit = std::chrono::seconds(2);
    static constexpr auto readLimit = std::chrono::seconds(10);

    // Without a display nothing can be read and writes are dropped.
    X11Clipboard();
    // Hands what it still owns over (see handOff) unless that was done already.
    ~X11Clipboard() override;

    std::optional<std::vector<Item>> items() override;
    void clear() override;
    void write(const std::vector<Item> &items) override;
    int64_t changeCount() override { return count_->load(); }
    // Asks a running clipboard manager to save what the service owns, and serves it the contents
    // meanwhile; once per clipboard object.
    void handOff() override;
    bool available() const;

    // Plain text's names besides Clipboard::plainText; all are served the same bytes.
    static const std::vector<std::string> &plainTextTargets();

    struct Owner; // the state of the owning thread

private:
    std::shared_ptr<std::atomic<int64_t>> count_ = std::make_shared<std::atomic<int64_t>>(0);
    std::shared_ptr<Owner> owner_;
    std::unique_ptr<XEventThread> thread_;
    std::atomic<bool> handedOff_{false};
    std::mutex readMutex_;
    std::unique_ptr<XConnection> reader_; // used by items() only
    unsigned long readerWindow_ = 0;
};

} // namespace platform::desktop
