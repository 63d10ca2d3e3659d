#pragma once
#include "platform/desktop/FocusedField.h"
#include "platform/sys/RunLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace HarkenerCore {
class CorrectionStore;
}

namespace harkener {

// Follows the focused field after a paste and, when the watch ends, learns the user's word swaps
// between the pasted text and what now stands in its place. Positions are UTF-16 code units.
// Lives on the main loop.
class FieldWatcher : public std::enable_shared_from_this<FieldWatcher> {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>; // (wrong, right)
    static constexpr auto pollInterval = std::chrono::milliseconds(1500);
    static constexpr auto watchLimit = std::chrono::seconds(120);
    static constexpr std::size_t contextUnits = 40;

    FieldWatcher(platform::sys::RunLoop &loop, std::shared_ptr<platform::desktop::FocusedField> focus,
                 std::shared_ptr<HarkenerCore::CorrectionStore> store);
    ~FieldWatcher();

    // Ends any watch, then watches the focused field for the pasted text: at the caret when the
    // text ends there, else its last occurrence. False when there is nothing to watch.
    bool watch(const std::string &pasted);
    // Ends the watch and learns from it.
    void finish();
    void poll();
    // What now stands between the contexts seen around the paste, or none.
    std::optional<std::u16string> locate(const std::u16string &value) const;

    // Test mode: no field; the edit is set by hand.
    void startTesting(const std::string &pasted);
    void setLastSegment(const std::string &text);
    bool testing() const { return testing_; }
    bool watching() const { return element_.has_value(); }
    const std::u16string &before() const { return before_; }
    const std::u16string &after() const { return after_; }

    // Called with the learned pairs (never empty).
    std::function<void(const Pairs &)> onLearned;

private:
    platform::sys::RunLoop &loop_;
    std::shared_ptr<platform::desktop::FocusedField> focus_;
    std::shared_ptr<HarkenerCore::CorrectionStore> store_;
    platform::sys::RunLoop::TimerId timer_ = 0;
    std::optional<platform::desktop::FocusedField::Element> element_;
    std::u16string pasted_, before_, after_;
    std::optional<std::u16string> lastSegment_;
    platform::sys::Clock::time_point started_;
    bool testing_ = false;
};

} // namespace harkener
