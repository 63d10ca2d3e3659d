#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "platform/sys/NumberCheck.h"

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/Resampler.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

namespace {

// Owns the temporary file's write handle and removes the file unless told to keep it.
struct TemporaryFile {
    std::filesystem::path path;
    int fd = -1;
    bool keep = false;
    ~TemporaryFile() {
        if (fd >= 0)
            ::close(fd);
        if (!keep) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    void writeAll(const float *samples, size_t count) {
        const char *data = reinterpret_cast<const char *>(samples);
        size_t left = count * sizeof(float);
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throw std::system_error(errno, std::generic_category(), "Cannot write " + path.string());
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
};

void mixToMono(const PCMBuffer &buffer, uint32_t frames, std::vector<float> &mono) {
    const uint32_t channels = buffer.format().channelCount;
    mono.assign(buffer.floatChannelData(0), buffer.floatChannelData(0) + frames);
    if (channels == 1)
        return;
    for (uint32_t c = 1; c < channels; ++c) {
        const float *channel = buffer.floatChannelData(c);
        for (uint32_t i = 0; i < frames; ++i)
            mono[i] += channel[i];
    }
    const float scale = 1.0f / static_cast<float>(channels);
    for (uint32_t i = 0; i < frames; ++i)
        mono[i] = scale * mono[i];
}

struct StreamConversion {
    platform::audio::AudioFileReader &reader;
    std::optional<platform::audio::Resampler> &resampler;
    TemporaryFile &output;
    double outputRate;
};

// Reads 16,384 frames at a time, mixes them to mono, resamples and appends them to the file.
// Returns the number of samples written.
uint64_t streamConvert(StreamConversion &conversion) {
    constexpr uint32_t kInputFrames = AudioSourceFactory::kInputFrames;
    const AudioFormat inputFormat = conversion.reader.processingFormat();
    auto input = PCMBuffer::make(inputFormat, kInputFrames);
    if (!input)
        throw AudioSourceError::processingFailed("Failed to allocate input buffer (" +
                                                 std::to_string(kInputFrames) + " frames)");
    const double needed = std::ceil(conversion.outputRate * kInputFrames / inputFormat.sampleRate);
    std::vector<float> mono, out;
    try {
        mono.reserve(kInputFrames);
        out.reserve(AudioSourceFactory::outputCapacity(inputFormat.sampleRate, conversion.outputRate) + 64);
    } catch (const std::bad_alloc &) {
        throw AudioSourceError::processingFailed("Failed to allocate output buffer (" +
                                                 std::to_string(static_cast<uint64_t>(needed)) + " frames)");
    }

    uint64_t total = 0;
    for (bool ended = false; !ended;) {
        uint32_t got = 0;
        try {
            got = conversion.reader.read(*input, kInputFrames);
        } catch (const platform::audio::AudioError &error) {
            throw AudioSourceError::processingFailed(std::string("Failed while reading audio: ") +
                                                     error.what());
        }
        ended = got == 0;
        if (got > 0)
            mixToMono(*input, got, mono);
        else
            mono.clear();
        const std::vector<float> *ready = &mono;
        if (conversion.resampler) {
            out.clear();
            try {
                if (got > 0)
                    conversion.resampler->process(mono.data(), got, out);
                else
                    conversion.resampler->flush(out);
            } catch (const platform::audio::AudioError &error) {
                throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") +
                                                         error.what());
            }
            ready = &out;
        }
        if (!ready->empty()) {
            conversion.output.writeAll(ready->data(), ready->size());
            total += ready->size();
        }
    }
    return total;
}

} // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::temporaryFileURL() {
    // TMPDIR or /tmp, without temp_directory_path's existence check: a missing folder
    // then fails where the file is created, with the message that names the file.
    const char *folder = std::getenv("TMPDIR");
    const std::filesystem::path base = folder && *folder ? folder : "/tmp";
    return base / ("duzezoreduzu-streaming-" + UUID::random().uuidString() + ".raw");
}

uint64_t AudioSourceFactory::outputCapacity(double inputRate, double outputRate) {
    // Rates that are no positive number have no capacity; the quotient is converted only when a 64-bit
    // count holds it.
    const platform::sys::NumberCheck check("AudioSourceFactory.outputCapacity");
    check.positive(inputRate, "inputRate");
    check.positive(outputRate, "outputRate");
    const double needed = std::ceil(outputRate * kInputFrames / inputRate);
    if (!(needed < 18446744073709551616.0))
        check.refuse("outputRate", platform::sys::numberText(outputRate),
                     "such that " + platform::sys::numberText(needed) + " frames fit a 64-bit count");
    return needed < 1024 ? 1024 : static_cast<uint64_t>(needed);
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path &audioFile,
                                                                    int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    try {
        platform::audio::AudioFileReader reader(audioFile);
        const AudioFormat inputFormat = reader.processingFormat();
        const AudioFormat outputFormat{static_cast<double>(targetSampleRate), 1,
                                       platform::audio::SampleFormat::float32, false};

        TemporaryFile output;
        output.path = temporaryFileURL();
        output.fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (output.fd < 0) {
            output.keep = true; // not ours to remove
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     output.path.string());
        }

        std::optional<platform::audio::Resampler> resampler;
        try {
            if (!outputFormat.isValid())
                throw platform::audio::AudioError(platform::audio::AudioError::Code::resamplerFailed,
                                                  "not a rate above 0");
            if (inputFormat.sampleRate != outputFormat.sampleRate)
                resampler.emplace(inputFormat.sampleRate, outputFormat.sampleRate);
        } catch (const platform::audio::AudioError &error) {
            // The rate asked for is named: the file's own format may be fine.
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter for targetSampleRate " +
                                                     std::to_string(targetSampleRate) + " (" + error.what() + ")");
        }

        logger_.debug("Streaming conversion " + AudioConverter::formatDecimal(inputFormat.sampleRate) +
                      "Hz\u00D7" + std::to_string(inputFormat.channelCount) + "ch \u2192 " +
                      AudioConverter::formatDecimal(outputFormat.sampleRate) + "Hz\u00D7" +
                      std::to_string(outputFormat.channelCount) + "ch");

        uint64_t written = 0;
        try {
            StreamConversion conversion{reader, resampler, output, outputFormat.sampleRate};
            written = streamConvert(conversion);
        } catch (const std::exception &error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }

        if (::fsync(output.fd) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot flush " + output.path.string());
        const int fd = output.fd;
        output.fd = -1;
        if (::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot close " + output.path.string());

        std::error_code sizeError;
        const auto size = std::filesystem::file_size(output.path, sizeError);
        if (!sizeError)
            logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        auto source = DiskBackedAudioSampleSource::map(output.path);
        if (static_cast<uint64_t>(source.sampleCount()) != written)
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        output.keep = true;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return Result{std::move(source), elapsed.count()};
    } catch (const AudioSourceError &) {
        throw;
    } catch (const std::exception &error) {
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

} // namespace DuzezorEduzu
