#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationChunkStream.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"

namespace DuzezorEduzu {

bool SegmentationChunkStream::yield(SegmentationChunk chunk) {
    if (isTerminated())
        return false;
    channel_.push(std::move(chunk));
    return !isTerminated();
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!channel_.closed())
            error_ = error;
    }
    channel_.close();
}

void SegmentationChunkStream::terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    channel_.close();
}

bool SegmentationChunkStream::isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

std::optional<SegmentationChunk> SegmentationChunkStream::next(std::stop_token stop) {
    auto chunk = channel_.pop(stop);
    if (chunk)
        return chunk;
    if (stop.stop_requested())
        throw CancellationError();
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = error_;
    }
    if (error)
        std::rethrow_exception(error);
    return std::nullopt;
}

} // namespace DuzezorEduzu
