#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/audio/PCMBuffer.h"

#include <memory>

namespace platform::audio {
class Resampler;
}

namespace DuzezorEduzu {

class AudioConverterError : public std::runtime_error {
public:
    // Both sample-buffer cases belong to the media-sample road, which has no Linux counterpart;
    // they are kept so the enumeration stays whole.
    enum class Case {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    static AudioConverterError conversionFailed(const std::optional<std::string> &underlying);
    static AudioConverterError sampleBufferCopyFailed(int status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Case errorCase() const { return case_; }

private:
    AudioConverterError(Case c, const std::string &description) : std::runtime_error(description), case_(c) {}
    Case case_;
};

// Turns audio files, PCM buffers and float arrays into the library's audio contract:
// mono 32-bit float samples at the target rate (16 kHz unless asked otherwise).
// One or two channels take the band-limited resampler road (channels averaged first);
// three or more take the channel average with linear interpolation, exactly.
// Keeps nothing between calls, so one instance may serve several threads.
class AudioConverter {
public:
    explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    explicit AudioConverter(double sampleRate, bool debug = false);

    // Any file FFmpeg reads. Open and read failures are platform::audio::AudioError, passed through;
    // a read failure after some audio was decoded is reported too, never a silently shortened result.
    std::vector<float> resampleAudioFile(const std::filesystem::path &path) const;
    std::vector<float> resampleBuffer(const platform::audio::PCMBuffer &buffer) const;
    std::vector<float> resample(const std::vector<float> &samples, double sampleRate) const;
    // Any buffer converted to the target rate, mixed to mono, even one already in the target format.
    std::vector<float> convertBuffer(const platform::audio::PCMBuffer &buffer) const;

    const platform::audio::AudioFormat &targetFormat() const { return targetFormat_; }

    // A double as its shortest round-trip text, with ".0" on whole values (48000 -> "48000.0").
    static std::string formatDecimal(double value);

    class Stream;

private:
    std::vector<float> linearResample(const platform::audio::PCMBuffer &buffer) const;
    std::vector<float> resampleMono(const float *samples, size_t count, double sampleRate) const;
    void logConversion(uint64_t inputCount, size_t outputCount) const;

    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    bool debug_ = false;
};

// One live stream converted buffer by buffer. resampleBuffer restarts the band-limited filter on
// every buffer: costly on small buffers, and each edge is filtered against silence. A stream keeps
// one resampler while its buffers share a format, so its output, with finish()'s tail, is sample
// for sample the conversion of the whole stream at once. Owned by one stream; not shared.
class AudioConverter::Stream {
public:
    explicit Stream(const AudioConverter &converter);
    ~Stream();

    // The samples ready so far; the filter's delay stays inside until a later buffer or finish().
    // A buffer in another format first ends the open resampler (its tail leads the result).
    // On failure nothing is returned and the open resampler is dropped; the samples already
    // ready (an ended resampler's tail) are kept and lead the next result.
    std::vector<float> convert(const platform::audio::PCMBuffer &buffer);
    // The open resampler's tail; the next buffer starts a new stream.
    std::vector<float> finish();
    // Drops the open resampler, its tail and any samples kept from a failed call.
    void reset();

private:
    void dropResampler();

    AudioConverter converter_;
    std::optional<platform::audio::AudioFormat> format_;
    std::unique_ptr<platform::audio::Resampler> resampler_;
    std::vector<float> held_;
    std::vector<float> mono_; // the mix of the current buffer
};

} // namespace DuzezorEduzu
