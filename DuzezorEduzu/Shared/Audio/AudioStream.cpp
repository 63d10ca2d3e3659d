#include "DuzezorEduzu/Shared/Audio/AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

// Nearest integer, halves away from zero.
int64_t roundedSamples(double value) {
    return static_cast<int64_t>(std::llround(value));
}

const char *caseName(AudioStreamError::Case c) {
    switch (c) {
    case AudioStreamError::Case::bufferTooSmall:
        return "bufferTooSmall";
    case AudioStreamError::Case::invalidChunkSkip:
        return "invalidChunkSkip";
    case AudioStreamError::Case::invalidChunkDuration:
        return "invalidChunkDuration";
    }
    return "";
}

// Times are turned into sample positions: one that is not finite, or too far out for a whole number of
// samples, would throw the timeline out (and overflow the position arithmetic).
bool isPosition(double time, double sampleRate) {
    constexpr double kLargestPosition = 9007199254740992.0; // 2^53 samples
    return std::abs(time * sampleRate) <= kLargestPosition;
}

void checkEndTime(std::optional<double> time, double sampleRate) {
    if (time && !isPosition(*time, sampleRate))
        throw std::invalid_argument("AudioStream: a block's end time must be a finite number of seconds "
                                    "within the stream's range, got " +
                                    std::to_string(*time));
}

} // namespace

AudioStreamError::AudioStreamError(Case c) : std::runtime_error(caseName(c)), case_(c) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy,
                         AudioStreamStartupStrategy startupStrategy, double sampleRate,
                         std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(roundedSamples(chunkDuration * sampleRate)),
      skipSize_(roundedSamples(chunkSkip_ * sampleRate)), chunkingStrategy_(chunkingStrategy) {
    // A NaN or infinite duration rounds to nonsense, so it is refused along with tiny ones; so is a rate
    // that is not positive (with a negative duration it would give a positive size running backwards).
    if (!(sampleRate > 0) || !std::isfinite(chunkDuration * sampleRate) || chunkSize_ < 1)
        throw AudioStreamError(AudioStreamError::Case::invalidChunkDuration);
    if (!std::isfinite(chunkSkip_ * sampleRate) || skipSize_ < 1 || skipSize_ > chunkSize_)
        throw AudioStreamError(AudioStreamError::Case::invalidChunkSkip);
    const double capacitySeconds = bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration);
    const double capacity = std::round(capacitySeconds * sampleRate);
    if (!(capacity >= static_cast<double>(chunkSize_)))
        throw AudioStreamError(AudioStreamError::Case::bufferTooSmall);
    // An infinite or vast capacity has no buffer to stand for it (its cast to a size is undefined).
    if (!(capacity <= static_cast<double>(std::numeric_limits<int32_t>::max())))
        platform::sys::NumberCheck("AudioStream")
            .refuse("bufferCapacitySeconds", platform::sys::numberText(capacitySeconds),
                    "at most " + platform::sys::numberText(std::numeric_limits<int32_t>::max() / sampleRate) +
                        " seconds");
    // Every chunk's start time counts from here, and timed writes measure their gaps against it.
    if (!isPosition(streamStartTime, sampleRate))
        platform::sys::NumberCheck("AudioStream")
            .refuse("streamStartTime", platform::sys::numberText(streamStartTime),
                    "a finite number of seconds within the stream's range");
    buffer_.assign(static_cast<size_t>(capacity), 0.0f);
    // Buffers are converted to the stream's own rate, never to a nearby one the converter accepts.
    if (platform::audio::AudioFormat{sampleRate, 1, platform::audio::SampleFormat::float32, false}.isValid())
        converter_.emplace(sampleRate);

    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(lock_);
    callback_ = std::move(callback);
}

void AudioStream::unbind() {
    std::unique_lock lock(lock_);
    callback_ = nullptr;
}

AudioStream::Callback AudioStream::currentCallback() const {
    std::shared_lock lock(lock_);
    return callback_;
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(lock_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::forgetOldest(int64_t n) {
    if (n < writeIndex_)
        std::memmove(buffer_.data(), buffer_.data() + n,
                     static_cast<size_t>(writeIndex_ - n) * sizeof(float));
    writeIndex_ -= n;
    bufferStartTime_ += static_cast<double>(n) / sampleRate_;
}

int64_t AudioStream::prepareToAppend(int64_t n, int64_t cap, int64_t shiftTarget) {
    int64_t end = writeIndex_ + n;
    if (end > cap) {
        forgetOldest(end - shiftTarget);
        end = shiftTarget;
    }
    if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0)
        return n;
    const int64_t added = n + writeIndex_;
    writeIndex_ = 0;
    return added;
}

void AudioStream::appendBlock(std::span<const float> block) {
    const int64_t capacity = bufferCapacity();
    const int64_t shiftTarget =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity;
    const int64_t n = static_cast<int64_t>(block.size());
    const int64_t added = prepareToAppend(n, capacity, shiftTarget);
    if (added > 0)
        std::memcpy(buffer_.data() + writeIndex_, block.data() + (n - added),
                    static_cast<size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(int64_t gap, int64_t blockLength) {
    const int64_t capacity = bufferCapacity();
    const int64_t shiftTarget =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity;
    const int64_t added = prepareToAppend(gap, capacity - blockLength, shiftTarget - blockLength);
    if (added > 0)
        std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> time) {
    checkEndTime(time, sampleRate_);
    if (samples.empty())
        return;
    {
        std::unique_lock lock(lock_);
        const int64_t n = static_cast<int64_t>(samples.size());
        if (time) {
            const int64_t start = roundedSamples(bufferStartTime_ * sampleRate_);
            const int64_t expectedEnd = start + writeIndex_ + n;
            const int64_t givenEnd = roundedSamples(sampleRate_ * *time);
            const int64_t gap = givenEnd - expectedEnd;
            if (gap > 0) {
                appendZeros(gap, n);
            } else if (gap < 0) {
                writeIndex_ += gap; // the block overwrites the newest samples
                if (writeIndex_ < 0) {
                    // It ends before the buffer's start: the buffer restarts with this block.
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        appendBlock(samples);
    }

    Callback callback = currentCallback();
    while (callback && hasNewChunk()) {
        auto chunk = readChunkIfAvailable();
        if (!chunk)
            break;
        callback(chunk->first, chunk->second);
        callback = currentCallback();
    }
}

void AudioStream::write(const platform::audio::PCMBuffer &buffer, std::optional<double> time) {
    checkEndTime(time, sampleRate_);
    // Converted whole: a resampler kept open across buffers would hold the end of each one back, and
    // nothing ends a live stream to let it out, so the last chunk would never come.
    if (!converter_)
        throw AudioConverterError::failedToCreateSourceFormat();
    const std::vector<float> samples = converter_->resampleBuffer(buffer);
    write(std::span<const float>(samples), time);
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::readChunkIfAvailable() {
    // Test and read in one exclusive section, so two readers never get the same chunk.
    std::unique_lock lock(lock_);
    return readChunkLocked();
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::readChunkLocked() {
    const int64_t k = temporaryChunkSize_;
    if (writeIndex_ < k)
        return std::nullopt;
    std::pair<std::vector<float>, double> chunk;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent) {
        const int64_t first = writeIndex_ - k;
        chunk.first.assign(buffer_.begin() + first, buffer_.begin() + writeIndex_);
        chunk.second = bufferStartTime_ + static_cast<double>(first) / sampleRate_;
        if (k == chunkSize_)
            forgetOldest(writeIndex_ - overlapSize());
    } else {
        chunk.first.assign(buffer_.begin(), buffer_.begin() + k);
        chunk.second = bufferStartTime_;
        if (k == chunkSize_)
            forgetOldest(skipSize_);
    }
    if (k < chunkSize_)
        temporaryChunkSize_ = std::min(chunkSize_, k + skipSize_);
    return chunk;
}

} // namespace DuzezorEduzu
