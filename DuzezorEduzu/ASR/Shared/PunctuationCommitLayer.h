#pragma once
#include "DuzezorEduzu/ASR/Shared/CommitLayerUpdate.h"
#include "platform/sys/Sleeper.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Splits a streaming recogniser's changing partial text into committed text, which only grows, and
// ghost text, the tail the recogniser may still revise. Text is committed through the last punctuation
// mark of a partial text, after a pause without partial text (the debounce timeout), on request and at
// the end of an utterance.
//
// Operations run one at a time. The update callback is called with every update before the operation
// that made it returns, never two at once and with no lock of the layer held, so it may read other
// state freely; a callback that calls into the layer itself gets its own update delivered right after
// it returns. A pending timer holds the layer's state only weakly: it never keeps the layer alive and
// does nothing once the layer is gone.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate &)>;

    // Marks are user-perceived characters in UTF-8. The timers sleep on `sleeper`, which must outlive
    // the layer.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout,
                           platform::sys::Sleeper &sleeper = platform::sys::threadSleeper());
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer &) = delete;
    PunctuationCommitLayer &operator=(const PunctuationCommitLayer &) = delete;

    // Each partial text is the whole uncommitted tail that follows the committed text.
    CommitLayerUpdate processPartialText(const std::string &text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    double debounceTimeout() const { return debounceTimeout_; }
    const std::set<std::string> &punctuationMarks() const { return punctuationMarks_; }
    bool commitOnTimeout() const { return commitOnTimeout_; }

    // How long a timer sleeps: whole nanoseconds of `seconds`. NaN and negative values give 0; a value
    // past the largest 64-bit count, infinity included, gives the largest count.
    static std::chrono::nanoseconds timeoutDuration(double seconds);

    struct State;

private:
    struct Timer;

    // The caller holds the state's mutex.
    void invalidateDebounce(State &state);
    void startDebounceTimer(State &state);
    CommitLayerUpdate commitWithReason(CommitReason reason);

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    platform::sys::Sleeper &sleeper_;
    std::shared_ptr<State> state_;

    std::mutex timersMutex_; // taken after the state's mutex, never before it
    std::unique_ptr<Timer> debounceTask_;
    std::vector<std::unique_ptr<Timer>> cancelledTimers_; // stopped, not yet joined
};

} // namespace DuzezorEduzu
