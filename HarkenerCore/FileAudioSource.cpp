#include "HarkenerCore/FileAudioSource.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace HarkenerCore {

namespace {

constexpr int64_t kLargestReplayCount = std::numeric_limits<int64_t>::max();

int64_t saturatingReplayProduct(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0)
        return 0;
    return a > kLargestReplayCount / b ? kLargestReplayCount : a * b;
}

// Frames the decoder really yields, for files whose container announces no length.
int64_t countReplayFrames(const std::filesystem::path &path) {
    platform::audio::AudioFileReader reader(path);
    auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
    if (!buffer)
        return 0;
    int64_t frames = 0;
    while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
        frames += got;
    return frames;
}

// A speed that is not a positive finite number would feed nothing, and a caller waiting for done()
// would wait for ever. Refused before the recording file is made.
double replaySpeed(double speed) {
    const platform::sys::NumberCheck check("FileAudioSource", [](const std::string &message) {
        throw FileAudioSourceError(message);
    });
    return check.positive(speed, "speed");
}

} // namespace

FileAudioSource::FileAudioSource(const std::filesystem::path &file, double speed, int loops,
                                 std::optional<std::filesystem::path> recordingURL,
                                 const platform::sys::Clock &clock)
    : path_(file), speed_(replaySpeed(speed)), loops_(std::max(loops, 0)), clock_(clock), store_(std::move(recordingURL)) {
    file_ = std::make_unique<platform::audio::AudioFileReader>(file);
    const platform::audio::AudioFormat &format = file_->processingFormat();
    if (static_cast<int64_t>(format.sampleRate) != 16000 || format.channelCount != 1)
        throw FileAudioSourceError("Replay needs a 16 kHz mono audio file, " + file.string() + " is " +
                                   format.description());
    const uint64_t announced = file_->estimatedLength();
    length_ = announced > 0 ? static_cast<int64_t>(std::min<uint64_t>(announced, kLargestReplayCount))
                            : countReplayFrames(file);
    total_ = saturatingReplayProduct(loops_, length_);
}

FileAudioSource::~FileAudioSource() = default;

void FileAudioSource::start() {
    std::lock_guard lock(mutex_);
    start0_ = clock_.now();
}

int64_t FileAudioSource::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    store_.closeFile();
    return store_.count();
}

bool FileAudioSource::done() {
    const int64_t count = store_.count();
    std::lock_guard lock(mutex_);
    return count >= total_;
}

int64_t FileAudioSource::total() {
    std::lock_guard lock(mutex_);
    return total_;
}

void FileAudioSource::rewind() {
    file_ = std::make_unique<platform::audio::AudioFileReader>(path_);
    position_ = 0;
}

void FileAudioSource::learnLength(int64_t frames) {
    length_ = frames;
    total_ = saturatingReplayProduct(loops_, length_);
}

int64_t FileAudioSource::sampleCount() {
    std::lock_guard lock(mutex_);
    if (!start0_ || stopped_ || failure_)
        return store_.count();
    // Huge products saturate at the total.
    const double elapsed = std::chrono::duration<double>(clock_.now() - *start0_).count();
    const double due = elapsed * speed_ * 16000.0;
    int64_t target = 0;
    if (!(due < static_cast<double>(total_)))
        target = total_;
    else if (due > 0)
        target = static_cast<int64_t>(due);

    int64_t have = store_.count();
    while (have < target) {
        try {
            if (position_ >= length_)
                rewind();
            const int64_t n = std::min({target - have, length_ - position_, largestRead});
            auto buffer =
                platform::audio::PCMBuffer::make(file_->processingFormat(), static_cast<uint64_t>(n));
            if (!buffer)
                break;
            const uint32_t got = file_->read(*buffer, static_cast<uint32_t>(n));
            if (failedReads_ > 0 && got == 0) {
                // The reader has nothing after its error: the file was cut short under it.
                failure_ = lastReadError_;
                break;
            }
            if (got > 0)
                failedReads_ = 0;
            if (got < n) {
                // The audio ended before the length the container announced: that is its length.
                learnLength(position_ + got);
                target = std::min(target, total_);
            }
            position_ += got;
            store_.append(std::span<const float>(buffer->floatChannelData(0), got));
        } catch (const std::exception &e) {
            // This call feeds no further; the next one tries again, up to a point.
            lastReadError_ = e.what();
            if (++failedReads_ >= failedReadsToGiveUp)
                failure_ = lastReadError_;
            break;
        }
        have = store_.count();
    }
    return have;
}

std::optional<std::string> FileAudioSource::failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::optional<std::string> FileAudioSource::recordingFailure() {
    return store_.recordingFailure();
}

std::vector<float> FileAudioSource::samples(int64_t from, int64_t to) {
    return store_.samples(from, to);
}

void FileAudioSource::discard(int64_t before) {
    store_.discard(before);
}

} // namespace HarkenerCore
