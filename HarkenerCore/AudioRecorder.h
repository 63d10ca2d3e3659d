#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "HarkenerCore/SampleStore.h"

#include "platform/audio/AudioInput.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::audio {
class Resampler;
}

namespace HarkenerCore {

// The recorder's own failures: domain "AudioRecorder", code 1 "unsupported microphone format".
class AudioRecorderError : public std::runtime_error {
public:
    static constexpr const char *domain = "AudioRecorder";
    static AudioRecorderError unsupportedFormat() {
        return AudioRecorderError(1, "unsupported microphone format");
    }
    int code() const noexcept { return code_; }

private:
    AudioRecorderError(int code, const std::string &description)
        : std::runtime_error(description), code_(code) {}
    int code_;
};

// Records the microphone as a growing 16 kHz mono source: each input buffer is mixed down to
// mono (the mean of its channels), measured for the level meters, converted to 16 kHz and
// appended to a store that also writes the recording file, when one is given.
//
// Lock order: the recorder's lock, then its store's. The level callbacks run on the capture
// thread after the recorder's lock is released.
class AudioRecorder : public LiveAudioSource {
public:
    static constexpr double levelSliceSeconds = 0.01;
    using LevelCallback = std::function<void(float level)>;
    using LevelsCallback = std::function<void(const std::vector<float> &peaks)>;
    using FailureCallback = std::function<void(const std::string &failure)>;

    // `input` null means the default PulseAudio source.
    explicit AudioRecorder(std::optional<std::filesystem::path> recordingURL = std::nullopt,
                           std::unique_ptr<platform::audio::AudioInput> input = nullptr);
    ~AudioRecorder() override;
    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // Linux grants every process the microphone; a missing device shows at start.
    static bool requestPermission() { return true; }
    // Mono samples at `sampleRate` converted to 16 kHz; empty input or a rate no capture format has
    // (outside 1 Hz to 1.536 MHz) gives nothing.
    static std::vector<float> toModelRate(const std::vector<float> &samples, double sampleRate);

    // A start while recording is ignored. Throws AudioRecorderError for an input format that
    // cannot be converted and the input's error (with the server's description) otherwise.
    void start() override;
    // Flushes the conversion, closes the recording file and returns the recording's count; again
    // or without a recording it only returns the count.
    int64_t stop() override;
    int64_t sampleCount() override;
    std::vector<float> samples(int64_t from, int64_t to) override;
    void discard(int64_t before) override;
    // The capture's end on its own (the audio server went away) and the recording file's
    // failure, of the last recording.
    std::optional<std::string> failure() override;
    std::optional<std::string> recordingFailure() override;

    bool isRecording() const { return isRecording_; }
    // One level in 0...1 per input buffer.
    void setOnLevel(LevelCallback callback);
    // The peaks (capped at 1) of the 10 ms slices completed in an input buffer, when there are any.
    void setOnLevels(LevelsCallback callback);
    // As the capture ends on its own, with failure()'s text, and as the recording file is
    // found failing while it records, with recordingFailure()'s text: each at most once per
    // recording, so a file that fails first does not hide a later loss of the capture. On a capture
    // thread with none of the recorder's locks held, never after stop() returns. A failure start()
    // already shows (a file that could not be made) or one the stop finds is left to failure(). It
    // must not start or stop the recorder.
    void setOnFailure(FailureCallback callback);

private:
    void append(const platform::audio::PCMBuffer &buffer);
    void reportCaptureFailure();
    void reportFileFailure();
    void tellFailure(const std::string &text);
    std::shared_ptr<SampleStore> currentStore();

    const std::optional<std::filesystem::path> recordingURL_;
    const std::unique_ptr<platform::audio::AudioInput> input_;
    std::mutex operationMutex_; // serialises start and stop
    std::atomic<bool> isRecording_{false};
    std::atomic<bool> captureFailureReported_{false}; // of the current recording
    std::atomic<bool> fileFailureReported_{false};    // of the current recording

    std::mutex mutex_; // guards everything below
    std::shared_ptr<SampleStore> store_;
    bool fileFailedAtStart_ = false;
    // Between the input's start and the new store: samples go to early_, store_ is the last one.
    bool starting_ = false;
    std::vector<float> early_;
    std::unique_ptr<platform::audio::Resampler> converter_;
    double inputRate_ = 0;
    float slicePeak_ = 0;
    int64_t sliceFrames_ = 0;
    bool nonFiniteTold_ = false; // of the current recording
    std::vector<float> mono_;
    std::vector<float> converted_;

    std::mutex callbackMutex_;
    LevelCallback onLevel_;
    LevelsCallback onLevels_;
    FailureCallback onFailure_;
};

} // namespace HarkenerCore
