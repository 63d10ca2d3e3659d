#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationChunk.h"
#include "platform/sys/Channel.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace DuzezorEduzu {

// The unbounded, ordered link from the segmentation worker to the embedding worker. The producer
// yields windows and finishes the stream, with the segmentation's error when it failed; the
// consumer reads every window queued before the end and then gets that error, and may terminate
// the stream when it stops reading.
class SegmentationChunkStream {
public:
    // False when the consumer has terminated the stream (the window is dropped).
    bool yield(SegmentationChunk chunk);
    // Ends the stream; a given error reaches the consumer after the queued windows.
    void finish(std::exception_ptr error = nullptr);
    void terminate();
    bool isTerminated() const;

    // The next window, or none at the end of the stream. Throws the producer's error at the end,
    // and CancellationError when `stop` is requested while waiting.
    std::optional<SegmentationChunk> next(std::stop_token stop);

private:
    platform::sys::Channel<SegmentationChunk> channel_;
    mutable std::mutex mutex_;
    std::exception_ptr error_;
    bool terminated_ = false;
};

} // namespace DuzezorEduzu
