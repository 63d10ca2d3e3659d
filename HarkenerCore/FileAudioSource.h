#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "HarkenerCore/SampleStore.h"

#include "platform/sys/Clock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform::audio {
class AudioFileReader;
}

namespace HarkenerCore {

// A file that FileAudioSource cannot replay: not 16 kHz mono.
class FileAudioSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replays a 16 kHz mono audio file as if it were being recorded: after start, the sample count
// grows with the time since start times `speed`, `loops` times through the file. Samples are
// read only when sampleCount is asked, in reads of at most 160000 frames that never cross the
// file's end. The replayed samples are also written to the recording file, when one is given.
class FileAudioSource : public LiveAudioSource {
public:
    static constexpr int64_t largestRead = 160000;
    // Failed reads in a row after which the file is taken as unreadable.
    static constexpr int failedReadsToGiveUp = 3;

    // Makes the recording file first, then opens the audio file; throws the reader's error when
    // it cannot be opened and FileAudioSourceError when it is not 16 kHz mono, or (before the
    // recording file is made) when `speed` is not a positive finite number.
    FileAudioSource(const std::filesystem::path &file, double speed, int loops,
                    std::optional<std::filesystem::path> recordingURL = std::nullopt,
                    const platform::sys::Clock &clock = platform::sys::steadyClock());
    ~FileAudioSource() override;

    void start() override;
    int64_t stop() override;
    int64_t sampleCount() override;
    std::vector<float> samples(int64_t from, int64_t to) override;
    void discard(int64_t before) override;

    // The read error that ended the feeding: the file failed to read several times over, or yielded
    // nothing more after failing (it was cut short while it played). None while reads succeed.
    std::optional<std::string> failure() override;
    // Why the recording file was not made or is not whole (it could not be written, or was removed
    // while it recorded). Apart from failure(): the replay feeds on without its recording.
    std::optional<std::string> recordingFailure() override;

    // Every sample of every loop has been fed.
    bool done();
    // loops x the file's length as far as it is known (it shrinks when the audio ends early).
    int64_t total();

private:
    void rewind();
    void learnLength(int64_t frames);

    const std::filesystem::path path_;
    const double speed_;
    const int64_t loops_;
    const platform::sys::Clock &clock_;
    SampleStore store_;

    std::mutex mutex_; // guards everything below and all reading; taken before the store's lock
    std::unique_ptr<platform::audio::AudioFileReader> file_;
    int64_t length_ = 0;   // frames in one pass of the file
    int64_t position_ = 0; // frames read in the current pass
    int64_t total_ = 0;
    std::optional<platform::sys::Clock::time_point> start0_;
    bool stopped_ = false;
    int failedReads_ = 0;
    std::string lastReadError_;
    std::optional<std::string> failure_;
};

} // namespace HarkenerCore
