#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/audio/PCMBuffer.h"

namespace platform::audio {

// Decodes any audio file FFmpeg reads into non-interleaved float frames at the file's own rate
// and channel count. Failures throw AudioError: at open (unreadable, no audio, zero channels,
// absurd rate, a WAV chunk larger than the file) and while reading (a read error, corrupt data, or
// the file shrinking under us). A WAV recording cut off, or still being written, is read up to the
// last whole frame it holds when opened, with an audioLog line saying so.
class AudioFileReader {
public:
    explicit AudioFileReader(const std::filesystem::path &path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader &) = delete;
    AudioFileReader &operator=(const AudioFileReader &) = delete;

    // Non-interleaved float32 at the file's rate and channel count: the format every read fills.
    const AudioFormat &processingFormat() const { return format_; }
    // Frame count the container announces (0 when it does not say); the real count may differ.
    uint64_t estimatedLength() const { return estimatedLength_; }
    uint64_t framePosition() const { return position_; }

    // Reads up to `frames` frames (at most the buffer's capacity) into `buffer`, which must have
    // the processing format; sets and returns its frame length. 0 means the end of the audio.
    uint32_t read(PCMBuffer &buffer, uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AudioFormat format_;
    uint64_t estimatedLength_ = 0;
    uint64_t position_ = 0;
};

} // namespace platform::audio
