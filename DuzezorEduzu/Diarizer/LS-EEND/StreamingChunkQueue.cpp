#include "DuzezorEduzu/Diarizer/LS-EEND/StreamingChunkQueue.h"

#include <algorithm>
#include <limits>
#include <string>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

constexpr std::size_t maxPaddedChunkFloats = std::size_t{1} << 24;

// A chunk of no floats would never move the read head (a loop over its chunks would not end), and
// sizes whose products overflow would size the buffer at random. The right context may be negative
// (the mel queue's is when the context is shorter than the subsampling) as long as the two contexts
// together are not.
std::int64_t checkedQueueStride(std::int64_t chunkLength, std::int64_t leftContextLength,
                                std::int64_t rightContextLength, std::int64_t stride) {
    const platform::sys::NumberCheck check("StreamingChunkQueue", [](const std::string &message) {
        throw LSEENDError::initializationFailed(message);
    });
    check.atLeast<std::int64_t>(chunkLength, 1, "chunkLength");
    check.atLeast<std::int64_t>(stride, 1, "stride");
    check.atLeast<std::int64_t>(leftContextLength, 0, "leftContextLength");
    std::int64_t context = 0, padded = 0;
    if (__builtin_add_overflow(leftContextLength, rightContextLength, &context) || context < 0 ||
        __builtin_add_overflow(chunkLength, context, &padded))
        check.refuse("leftContextLength + rightContextLength",
                     platform::sys::numberText(leftContextLength) + " + " +
                         platform::sys::numberText(rightContextLength),
                     "at least 0, and the padded chunk within the 64-bit range");
    // Twice the padded chunk is reserved at once: a chunk past 2^24 floats (over 17 minutes of 16 kHz
    // audio) would only reserve gigabytes.
    check.product({padded, stride}, "(chunkLength + contexts) x stride", maxPaddedChunkFloats);
    return stride;
}

} // namespace

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(checkedQueueStride(chunkLength, leftContextLength, rightContextLength, stride)),
      contextFloats((leftContextLength + rightContextLength) * stride), chunkFloats(chunkLength * stride),
      paddedChunkFloats(chunkFloats + contextFloats), leftContextFloats(leftContextLength * stride) {
    buffer.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 2 * paddedChunkFloats)));
    buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats <= 0)
        return 0;
    // Integer division truncates toward zero, as the count of whole chunks needs.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::makeRoom(std::size_t incoming) {
    if (buffer.capacity() >= buffer.size() + incoming)
        return;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(values.size());
    buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, std::size_t count) {
    // Padding: never more than the largest chunk a queue takes.
    if (count > maxPaddedChunkFloats)
        throw LSEENDError::initializationFailed("StreamingChunkQueue: count is " + std::to_string(count) +
                                                "; it must be at most " + std::to_string(maxPaddedChunkFloats));
    makeRoom(count);
    buffer.insert(buffer.end(), count, value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats || paddedChunkFloats <= 0)
        return std::nullopt;
    const std::span<const float> chunk(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
    head += chunkFloats;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (unreadFloats() < paddedChunkFloats || paddedChunkFloats <= 0)
        return std::nullopt;
    const std::int64_t chunks = readyChunks();
    const std::span<const float> slice(buffer.data() + head,
                                       static_cast<std::size_t>(chunks * chunkFloats + contextFloats));
    head += chunks * chunkFloats;
    return slice;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.insert(buffer.end(), static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

} // namespace DuzezorEduzu
