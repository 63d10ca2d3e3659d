#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

#include "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

class AudioSourceError : public std::runtime_error {
public:
    enum class Case { processingFailed };

    static AudioSourceError processingFailed(const std::string &message) { return AudioSourceError(message); }

    Case errorCase() const { return Case::processingFailed; }
    const std::string &message() const { return message_; }

private:
    explicit AudioSourceError(const std::string &message)
        : std::runtime_error("Processing failed: " + message), message_(message) {}
    std::string message_;
};

// Makes disk-backed sources straight from audio files: the file is converted to mono float at
// the requested rate 16,384 frames at a time and written to a temporary file as it goes, so
// memory stays at a few buffers whatever the recording's length.
class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration; // seconds the whole call took
    };

    AudioSourceFactory();

    // Throws AudioSourceError. No temporary file is left behind when it fails.
    Result makeDiskBackedSource(const std::filesystem::path &audioFile, int targetSampleRate) const;

    // "duzezoreduzu-streaming-" + upper-case UUID + ".raw" in the temporary folder.
    static std::filesystem::path temporaryFileURL();

    static constexpr uint32_t kInputFrames = 16384;
    // Output room for one input block: max(1024, ceil(outputRate × 16384 / inputRate)). Rates that are not
    // positive finite numbers, and a room past 64 bits, are refused (platform::sys::NumberError).
    static uint64_t outputCapacity(double inputRate, double outputRate);

private:
    AppLogger logger_;
};

} // namespace DuzezorEduzu
