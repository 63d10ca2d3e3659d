#pragma once
#include <stdexcept>
#include <string>

namespace platform::audio {

// Failures of the audio layer: opening, decoding, resampling, encoding and capture.
class AudioError : public std::runtime_error {
public:
    enum class Code {
        openFailed,
        noAudioStream,
        unsupportedFormat,
        readFailed,
        resamplerFailed,
        writeFailed,
        captureFailed
    };

    AudioError(Code code, const std::string &message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

} // namespace platform::audio
