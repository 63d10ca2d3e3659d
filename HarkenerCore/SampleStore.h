#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {
class AACFileWriter;
}
namespace platform::sys {
class SerialExecutor;
}

namespace HarkenerCore {

// The samples of one growing recording (16 kHz mono floats), addressed by absolute index since
// its start. Readers drop what they no longer need from the front. With a recording file, every
// appended run is also written there as AAC (16 kHz mono, 32 kbit/s) on the store's own queue
// "SampleStore.write", so appending never waits for the disk. Safe from any thread.
class SampleStore {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int recordingBitRate = 32000;

    // Makes the recording file's folder and the file at once; when they cannot be made the store
    // works without recording, and recordingFailure() says why.
    explicit SampleStore(std::optional<std::filesystem::path> recordingURL = std::nullopt);
    ~SampleStore();
    SampleStore(const SampleStore &) = delete;
    SampleStore &operator=(const SampleStore &) = delete;

    // Every sample ever appended, discarded ones included.
    int64_t count() const;
    // Index of the first sample still kept.
    int64_t base() const;
    // The kept samples of [from, to); discarded or not yet appended ones are left out.
    std::vector<float> samples(int64_t from, int64_t to) const;
    // Drops the kept samples before `before` (at most all of them).
    void discard(int64_t before);
    void append(std::span<const float> run);
    // Makes room for the samples up to index `total` at once, for a long run that arrives in parts.
    // Throws std::length_error naming the total when that room cannot be made (the store unchanged).
    void reserve(int64_t total);
    void append(const std::vector<float> &run) { append(std::span<const float>(run)); }
    // Waits for the queued writes and finishes the recording file; appends go on without it.
    void closeFile();
    bool isRecording() const;
    // Why the recording file was not made, or misses samples or its end; none when it is whole
    // so far (or there is no file).
    std::optional<std::string> recordingFailure() const;

private:
    mutable std::mutex mutex_;
    int64_t base_ = 0;
    std::vector<float> buffer_;
    size_t front_ = 0; // kept samples start at buffer_[front_]; the dropped front is reclaimed lazily
    std::shared_ptr<platform::audio::AACFileWriter> file_;
    std::optional<std::string> recordingFailure_; // the first one, guarded by mutex_
    void noteRecordingFailure(const std::exception &e);
    std::unique_ptr<platform::sys::SerialExecutor> writeQueue_;
};

} // namespace HarkenerCore
