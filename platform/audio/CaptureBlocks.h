#pragma once
#include "platform/audio/PCMBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::audio {

// Cuts the interleaved float32 bytes a capture stream hands over in chunks of any size into
// non-interleaved buffers of a fixed number of frames.
class CaptureBlocks {
public:
    using Emit = std::function<void(const PCMBuffer &)>;

    // `format` gives the rate and channel count; buffers are non-interleaved float32.
    CaptureBlocks(const AudioFormat &format, uint32_t blockFrames);

    // Bytes of interleaved float32 frames; a frame split across chunks is kept for the next one.
    void push(const void *bytes, size_t count, const Emit &emit);
    // Hands over the frames of an unfinished block, if any.
    void flush(const Emit &emit);
    const AudioFormat &format() const { return block_.format(); }

private:
    void emitBlock(const Emit &emit);

    PCMBuffer block_;
    uint32_t filled_ = 0;
    std::vector<uint8_t> carry_; // bytes of a frame not yet complete
};

} // namespace platform::audio
