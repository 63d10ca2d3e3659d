#include "platform/audio/CaptureBlocks.h"

#include "platform/audio/AudioError.h"

#include <cstring>

namespace platform::audio {

namespace {

PCMBuffer makeCaptureBlock(const AudioFormat &format, uint32_t frames) {
    AudioFormat planar = format;
    planar.commonFormat = SampleFormat::float32;
    planar.interleaved = false;
    auto buffer = PCMBuffer::make(planar, frames == 0 ? 1 : frames);
    if (!buffer)
        throw AudioError(AudioError::Code::unsupportedFormat,
                         "Unsupported capture format: " + format.description());
    return std::move(*buffer);
}

} // namespace

CaptureBlocks::CaptureBlocks(const AudioFormat &format, uint32_t blockFrames)
    : block_(makeCaptureBlock(format, blockFrames)) {}

void CaptureBlocks::emitBlock(const Emit &emit) {
    block_.setFrameLength(filled_);
    filled_ = 0;
    emit(block_);
}

void CaptureBlocks::push(const void *bytes, size_t count, const Emit &emit) {
    const uint32_t channels = block_.format().channelCount;
    const size_t frameBytes = channels * sizeof(float);
    const auto *in = static_cast<const uint8_t *>(bytes);
    const auto takeFrame = [&](const uint8_t *frame) {
        for (uint32_t c = 0; c < channels; ++c)
            std::memcpy(block_.floatChannelData(c) + filled_, frame + c * sizeof(float), sizeof(float));
        if (++filled_ == block_.frameCapacity())
            emitBlock(emit);
    };
    if (!carry_.empty()) {
        const size_t need = frameBytes - carry_.size();
        const size_t take = need < count ? need : count;
        carry_.insert(carry_.end(), in, in + take);
        in += take;
        count -= take;
        if (carry_.size() < frameBytes)
            return;
        takeFrame(carry_.data());
        carry_.clear();
    }
    for (; count >= frameBytes; in += frameBytes, count -= frameBytes)
        takeFrame(in);
    carry_.assign(in, in + count);
}

void CaptureBlocks::flush(const Emit &emit) {
    carry_.clear();
    if (filled_ > 0)
        emitBlock(emit);
}

} // namespace platform::audio
