#include "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"

#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include <unicode/utf8.h>

namespace DuzezorEduzu {

namespace UnicodeText = platform::text::UnicodeText;

// What the timers reach through a weak pointer: the texts, the generation and the delivery queue.
struct PunctuationCommitLayer::State {
    std::mutex mutex;
    std::condition_variable deliveryChanged;
    std::string committedText;
    std::string ghostText;
    std::uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;

    // Updates wait here for their callback in the order they were made; one thread at a time delivers.
    std::deque<std::pair<UpdateCallback, CommitLayerUpdate>> pending;
    std::uint64_t queued = 0;
    std::uint64_t delivered = 0;
    bool delivering = false;
    std::thread::id deliveringThread;
};

struct PunctuationCommitLayer::Timer {
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
};

namespace {

using CommitLayerState = PunctuationCommitLayer::State;

bool commitLayerEndsWithWhiteSpace(const std::string &text);
bool commitLayerStartsWithWhiteSpace(std::string_view text);

// What goes between committed text and the text that follows it: one space when neither side brings
// white space of its own, so a word committed without a trailing space is never glued to the next one.
std::string_view commitLayerSeparator(const std::string &committed, std::string_view next) {
    if (committed.empty() || next.empty() || commitLayerEndsWithWhiteSpace(committed) ||
        commitLayerStartsWithWhiteSpace(next))
        return {};
    return " ";
}

// Every text that follows committed text, committed or shown, goes through here.
std::string commitLayerFollow(const std::string &committed, std::string_view next) {
    std::string out = committed;
    out += commitLayerSeparator(committed, next);
    out += next;
    return out;
}

std::string commitLayerTotal(const std::string &committed, const std::string &ghost) {
    if (ghost.empty())
        return committed;
    if (committed.empty())
        return ghost;
    return commitLayerFollow(committed, ghost);
}

CommitLayerUpdate commitLayerUpdate(const CommitLayerState &state, std::optional<CommitReason> reason) {
    return {state.committedText, state.ghostText, commitLayerTotal(state.committedText, state.ghostText),
            std::move(reason), std::chrono::system_clock::now()};
}

// The text's characters as spans of its own bytes. A malformed sequence stands as one character of its
// own bytes, never as the longer U+FFFD a repaired copy holds, so offsets summed here cut the text itself.
std::vector<std::string_view> commitLayerCharacters(std::string_view text) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    icu::UnicodeString units;
    std::vector<int32_t> byteAtUnit; // where each UTF-16 unit's code point starts in `text`
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        units.append(c < 0 ? UChar32{0xFFFD} : c);
        byteAtUnit.resize(static_cast<std::size_t>(units.length()), start);
    }
    byteAtUnit.push_back(length);
    const std::vector<int32_t> boundaries = UnicodeText::characterBoundaries(units);
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto from = static_cast<std::size_t>(byteAtUnit[static_cast<std::size_t>(boundaries[i])]);
        const auto to = static_cast<std::size_t>(byteAtUnit[static_cast<std::size_t>(boundaries[i + 1])]);
        out.push_back(text.substr(from, to - from));
    }
    return out;
}

// Every code point of the character is white space (so "\r\n" is one).
bool commitLayerIsWhiteSpace(std::string_view character) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !UnicodeText::isWhiteSpace(c))
            return false;
    }
    return length > 0;
}

// A character made only of white space is at most two code points ("\r\n"), so a short stretch at the
// edge decides it: a longer first or last character there holds something else. Looking only at the edge
// keeps each update's cost independent of how much text is committed.
constexpr std::size_t commitLayerEdgeBytes = 64;

bool commitLayerEndsWithWhiteSpace(const std::string &text) {
    const std::string_view edge =
        std::string_view(text).substr(text.size() - std::min(text.size(), commitLayerEdgeBytes));
    const auto characters = commitLayerCharacters(edge);
    return !characters.empty() && commitLayerIsWhiteSpace(characters.back());
}

bool commitLayerStartsWithWhiteSpace(std::string_view text) {
    const auto characters = commitLayerCharacters(text.substr(0, commitLayerEdgeBytes));
    return !characters.empty() && commitLayerIsWhiteSpace(characters.front());
}

// Moves the ghost text onto the committed text.
void commitLayerCommitGhost(CommitLayerState &state) {
    state.committedText = commitLayerFollow(state.committedText, state.ghostText);
    state.ghostText.clear();
}

// Queues the update for the callback, under the state's mutex. Returns its ticket; 0 when there is no
// callback to call.
std::uint64_t commitLayerQueue(CommitLayerState &state, const CommitLayerUpdate &update) {
    if (!state.updateCallback)
        return 0;
    state.pending.emplace_back(state.updateCallback, update);
    return ++state.queued;
}

// Returns once the update with `ticket` has been handed to its callback. Whoever finds no delivery
// running delivers the whole queue, the mutex released around each call.
void commitLayerDeliver(CommitLayerState &state, std::unique_lock<std::mutex> &lock, std::uint64_t ticket) {
    if (ticket == 0)
        return;
    if (state.delivering && state.deliveringThread == std::this_thread::get_id())
        return; // called from a callback: the running delivery takes it next
    while (state.delivered < ticket) {
        if (state.delivering) {
            state.deliveryChanged.wait(lock);
            continue;
        }
        state.delivering = true;
        state.deliveringThread = std::this_thread::get_id();
        struct EndDelivery {
            CommitLayerState &state;
            ~EndDelivery() {
                state.delivering = false;
                state.deliveringThread = {};
                state.deliveryChanged.notify_all();
            }
        } endDelivery{state};
        while (!state.pending.empty()) {
            auto [callback, update] = std::move(state.pending.front());
            state.pending.pop_front();
            ++state.delivered;
            lock.unlock();
            try {
                callback(update);
            } catch (...) {
                lock.lock();
                throw;
            }
            lock.lock();
        }
    }
}

// The timer's end: commits the ghost text when no operation came in between.
void commitLayerOnDebounce(CommitLayerState &state, std::uint64_t generation) {
    std::unique_lock lock(state.mutex);
    if (state.debounceGeneration != generation || state.ghostText.empty())
        return;
    commitLayerCommitGhost(state);
    const CommitLayerUpdate update = commitLayerUpdate(state, CommitReason::debounceTimeout());
    const std::uint64_t ticket = commitLayerQueue(state, update);
    commitLayerDeliver(state, lock, ticket);
}

} // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, platform::sys::Sleeper &sleeper)
    : debounceTimeout_(debounceTimeout), punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout), sleeper_(sleeper), state_(std::make_shared<State>()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    std::vector<std::unique_ptr<Timer>> timers;
    {
        std::lock_guard lock(timersMutex_);
        if (debounceTask_)
            timers.push_back(std::move(debounceTask_));
        for (auto &timer : cancelledTimers_)
            timers.push_back(std::move(timer));
        cancelledTimers_.clear();
    }
    for (auto &timer : timers) {
        timer->thread.request_stop();
        // A layer dropped by a callback on its own timer thread cannot wait for that thread.
        if (timer->thread.get_id() == std::this_thread::get_id())
            timer->thread.detach();
    }
    // The jthreads join here: every timer has woken and will not touch the layer again.
}

std::chrono::nanoseconds PunctuationCommitLayer::timeoutDuration(double seconds) {
    const double nanoseconds = seconds * 1e9;
    if (!(nanoseconds > 0)) // NaN, negative, zero
        return std::chrono::nanoseconds::zero();
    if (nanoseconds >= 0x1p63)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

void PunctuationCommitLayer::invalidateDebounce(State &state) {
    {
        std::lock_guard lock(timersMutex_);
        if (debounceTask_) {
            debounceTask_->thread.request_stop();
            cancelledTimers_.push_back(std::move(debounceTask_));
        }
    }
    ++state.debounceGeneration; // unsigned: wraps to 0 after the largest value
}

void PunctuationCommitLayer::startDebounceTimer(State &state) {
    invalidateDebounce(state);
    const std::uint64_t generation = state.debounceGeneration;
    auto timer = std::make_unique<Timer>();
    const std::weak_ptr<State> weakState = state_;
    const auto wait = timeoutDuration(debounceTimeout_);
    const bool commitOnTimeout = commitOnTimeout_;
    platform::sys::Sleeper &sleeper = sleeper_;
    timer->thread = std::jthread([weakState, wait, commitOnTimeout, generation, &sleeper,
                                  finished = timer->finished](std::stop_token stop) {
        sleeper.sleepFor(wait, stop); // an early wake by cancellation is no error: the checks end it
        if (!stop.stop_requested() && commitOnTimeout) {
            if (const auto state = weakState.lock(); state && !stop.stop_requested()) {
                try {
                    commitLayerOnDebounce(*state, generation);
                } catch (...) {
                    // A throwing callback has no caller to reach here; the commit itself stands.
                }
            }
        }
        finished->store(true);
    });

    std::lock_guard lock(timersMutex_);
    // Timers that have ended are joined here, so cancelled ones do not pile up.
    std::erase_if(cancelledTimers_, [](const std::unique_ptr<Timer> &old) { return old->finished->load(); });
    debounceTask_ = std::move(timer);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string &text) {
    State &state = *state_;
    std::unique_lock lock(state.mutex);
    invalidateDebounce(state);

    const std::vector<std::string_view> characters = commitLayerCharacters(text);
    std::size_t mark = characters.size();
    for (std::size_t i = characters.size(); i-- > 0;) {
        if (punctuationMarks_.count(std::string(characters[i]))) {
            mark = i;
            break;
        }
    }

    CommitLayerUpdate update;
    if (mark < characters.size()) {
        std::size_t afterMark = 0; // byte offsets
        for (std::size_t i = 0; i <= mark; ++i)
            afterMark += characters[i].size();
        std::size_t ghostStart = afterMark;
        for (std::size_t i = mark + 1; i < characters.size() && commitLayerIsWhiteSpace(characters[i]); ++i)
            ghostStart += characters[i].size();
        const std::string separator =
            ghostStart > afterMark ? text.substr(afterMark, ghostStart - afterMark) : std::string(" ");
        state.committedText =
            commitLayerFollow(state.committedText, std::string_view(text).substr(0, afterMark)) + separator;
        state.ghostText = text.substr(ghostStart);
        update = commitLayerUpdate(state, CommitReason::punctuation(std::string(characters[mark])));
    } else {
        state.ghostText = text;
        startDebounceTimer(state);
        update = commitLayerUpdate(state, std::nullopt);
    }
    commitLayerDeliver(state, lock, commitLayerQueue(state, update));
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    return commitWithReason(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    return commitWithReason(CommitReason::manualCommit());
}

CommitLayerUpdate PunctuationCommitLayer::commitWithReason(CommitReason reason) {
    State &state = *state_;
    std::unique_lock lock(state.mutex);
    invalidateDebounce(state);
    if (!state.ghostText.empty())
        commitLayerCommitGhost(state);
    const CommitLayerUpdate update = commitLayerUpdate(state, std::move(reason));
    commitLayerDeliver(state, lock, commitLayerQueue(state, update));
    return update;
}

void PunctuationCommitLayer::reset() {
    State &state = *state_;
    std::unique_lock lock(state.mutex);
    invalidateDebounce(state);
    state.committedText.clear();
    state.ghostText.clear();
    const CommitLayerUpdate update = commitLayerUpdate(state, std::nullopt);
    commitLayerDeliver(state, lock, commitLayerQueue(state, update));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->updateCallback = std::move(callback);
}

} // namespace DuzezorEduzu
