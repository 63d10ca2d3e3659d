#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"
#include "platform/sys/Channel.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace DuzezorEduzu {

// Where the recogniser hands its window updates: the producer end of the latest update stream, if any.
// Only the stream that is stored receives; a replaced stream keeps what it already holds.
class SlidingWindowUpdateSlot {
public:
    using Channel = platform::sys::Channel<SlidingWindowTranscriptionUpdate>;

    // Stores a new stream's producer in place of any earlier one, which is neither fed nor ended.
    void replace(std::shared_ptr<Channel> channel);
    // False when no stream is stored: the update is lost.
    bool yield(SlidingWindowTranscriptionUpdate update);
    // Ends the stored stream (its reader sees the end after what it holds) and forgets it.
    void endCurrent();
    // Forgets the producer only when it is still `channel`: a newer stream stays stored.
    void clearIf(const std::shared_ptr<Channel> &channel);
    bool hasProducer() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Channel> current_;
};

// The reading end of one `transcriptionUpdates` stream: unbounded, in window order. Ending it, or
// dropping it, stops the recogniser from feeding it.
class SlidingWindowUpdateStream {
public:
    SlidingWindowUpdateStream(std::shared_ptr<SlidingWindowUpdateSlot::Channel> channel,
                              std::weak_ptr<SlidingWindowUpdateSlot> slot);
    SlidingWindowUpdateStream(SlidingWindowUpdateStream &&) noexcept = default;
    SlidingWindowUpdateStream &operator=(SlidingWindowUpdateStream &&other) noexcept;
    SlidingWindowUpdateStream(const SlidingWindowUpdateStream &) = delete;
    SlidingWindowUpdateStream &operator=(const SlidingWindowUpdateStream &) = delete;
    ~SlidingWindowUpdateStream();

    // The next update; none once the stream has ended and is drained, or when `stop` is requested.
    std::optional<SlidingWindowTranscriptionUpdate> next(std::stop_token stop);
    // The next update if one is waiting.
    std::optional<SlidingWindowTranscriptionUpdate> tryNext();
    // True once the producer ended the stream (updates may still be waiting).
    bool ended() const;
    // The reader stops: nothing more arrives.
    void end();

private:
    std::shared_ptr<SlidingWindowUpdateSlot::Channel> channel_;
    std::weak_ptr<SlidingWindowUpdateSlot> slot_;
};

} // namespace DuzezorEduzu
