#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/AudioLog.h"
#include "platform/audio/FFmpegLibrary.h"
#include "platform/audio/WavLayout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::audio {

namespace {

const FFmpegLibrary &readerFFmpeg() {
    return FFmpegLibrary::get(AudioError::Code::openFailed);
}

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    readerFFmpeg().av_strerror(code, text, sizeof text);
    return text;
}

// No audio file needs a single allocation this large (an hour-long index of a compressed file is a
// few tens of MB); a damaged header that announces gigabytes is refused instead of zeroed.
constexpr size_t largestFFmpegAllocation = size_t{256} << 20;

void setUpFFmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Problems are reported through our own errors; FFmpeg's console chatter would only add noise.
        readerFFmpeg().av_log_set_level(AV_LOG_FATAL);
        readerFFmpeg().av_max_alloc(largestFFmpegAllocation);
    });
}

// Reads go through our own descriptor so that read errors and a file shrinking mid-read are
// seen for what they are, rather than looking like a normal end of file.
struct FileInput {
    int fd = -1;
    off_t sizeAtOpen = 0;
    off_t position = 0;
    // Where the demuxer sees the file end: a WAV's bytes that hold no whole frame or chunk (a partial
    // last frame, a trailing chunk cut off) are kept from it.
    off_t end = std::numeric_limits<off_t>::max();
    int error = 0; // errno-style code of the first failure, 0 when none

    static int readPacket(void *opaque, uint8_t *buffer, int size) {
        auto *self = static_cast<FileInput *>(opaque);
        if (self->position >= self->end)
            return AVERROR_EOF;
        size = static_cast<int>(std::min<off_t>(size, self->end - self->position));
        for (;;) {
            const ssize_t n = ::read(self->fd, buffer, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                self->error = errno;
                return AVERROR(self->error);
            }
            if (n == 0) {
                struct stat info {};
                if (fstat(self->fd, &info) == 0 && info.st_size < self->sizeAtOpen &&
                    self->position < self->sizeAtOpen) {
                    self->error = EIO; // the file was cut short while we were reading it
                    return AVERROR(EIO);
                }
                return AVERROR_EOF;
            }
            self->position += n;
            return static_cast<int>(n);
        }
    }

    static int64_t seek(void *opaque, int64_t offset, int whence) {
        auto *self = static_cast<FileInput *>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return fstat(self->fd, &info) == 0 ? static_cast<int64_t>(std::min(info.st_size, self->end))
                                               : AVERROR(errno);
        }
        const off_t at = lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        if (at < 0)
            return AVERROR(errno);
        self->position = at;
        return at;
    }
};

std::optional<WavLayout> wavLayoutOf(int fd, off_t size) {
    const ReadAt read = [fd](uint64_t offset, std::span<uint8_t> into) -> std::size_t {
        const ssize_t got = pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    };
    return readWavLayout(read, static_cast<uint64_t>(size));
}

// A WAV whose data size is not the file's own (cut off, or still being written) is read up to its last
// whole frame, and says so; with no whole frame there is nothing to read.
void noteWavLength(const std::string &path, const WavLayout &wav) {
    if (wav.dataSize == WavLayout::DataSize::exact)
        return;
    const std::string claim =
        wav.dataSize == WavLayout::DataSize::unknown
            ? "the header leaves the data size unknown (a recorder still writing it)"
            : "the header announces " + std::to_string(wav.declaredFrames()) + " frames";
    if (wav.frames() == 0)
        throw AudioError(AudioError::Code::readFailed, "Failed to read audio from " + path + ": " + claim +
                                                           ", but the file holds no whole frame");
    audioLog("reading " + path + " up to its last whole frame: " + claim + ", the file holds " +
             std::to_string(wav.frames()));
}

} // namespace

struct AudioFileReader::Impl {
    FileInput input;
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int streamIndex = -1;
    uint32_t channels = 0;
    bool demuxerDone = false;
    bool decoderDone = false;
    std::string path;
    std::optional<WavLayout> wav;
    uint64_t announcedFrames = 0; // exact length the file promises, 0 when unknown
    uint64_t decodedFrames = 0;
    uint64_t damagedPackets = 0;

    // Decoded samples not yet handed out, one vector per channel, starting at `pendingOffset`.
    std::vector<std::vector<float>> pending;
    size_t pendingOffset = 0;

    ~Impl() {
        readerFFmpeg().av_frame_free(&frame);
        readerFFmpeg().av_packet_free(&packet);
        readerFFmpeg().avcodec_free_context(&codec);
        readerFFmpeg().avformat_close_input(&format);
        if (io) {
            readerFFmpeg().av_freep(&io->buffer);
            readerFFmpeg().avio_context_free(&io);
        }
        if (input.fd >= 0)
            ::close(input.fd);
    }

    size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size() - pendingOffset; }

    [[noreturn]] void readFailure(int code) const {
        const std::string reason = input.error ? std::strerror(input.error) : avErrorText(code);
        throw AudioError(AudioError::Code::readFailed, "Failed to read audio from " + path + ": " + reason);
    }

    void appendFrame() {
        if (static_cast<uint32_t>(frame->ch_layout.nb_channels) != channels)
            throw AudioError(AudioError::Code::readFailed,
                             "Failed to read audio from " + path + ": the channel count changed mid-stream");
        const int samples = frame->nb_samples;
        decodedFrames += static_cast<uint64_t>(samples);
        const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
        const bool planar = readerFFmpeg().av_sample_fmt_is_planar(sampleFormat);
        if (pendingOffset > 0 && pendingOffset >= pendingFrames()) {
            for (auto &channel : pending)
                channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(pendingOffset));
            pendingOffset = 0;
        }
        const AVSampleFormat packed = readerFFmpeg().av_get_packed_sample_fmt(sampleFormat);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t *data = planar ? frame->extended_data[c] : frame->extended_data[0];
            const size_t stride = planar ? 1 : channels;
            const size_t first = planar ? 0 : c;
            auto &out = pending[c];
            const size_t start = out.size();
            out.resize(start + static_cast<size_t>(samples));
            float *dst = out.data() + start;
            // One loop per sample type, so the type test stays out of the per-sample work.
            const auto convert = [&](auto typed, auto toFloat) {
                for (int i = 0; i < samples; ++i)
                    dst[i] = toFloat(typed[first + static_cast<size_t>(i) * stride]);
            };
            switch (packed) {
            case AV_SAMPLE_FMT_U8:
                convert(data, [](uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; });
                break;
            case AV_SAMPLE_FMT_S16:
                convert(reinterpret_cast<const int16_t *>(data),
                        [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
                break;
            case AV_SAMPLE_FMT_S32:
                convert(reinterpret_cast<const int32_t *>(data),
                        [](int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); });
                break;
            case AV_SAMPLE_FMT_S64:
                convert(reinterpret_cast<const int64_t *>(data), [](int64_t v) {
                    return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
                });
                break;
            case AV_SAMPLE_FMT_FLT:
                if (planar)
                    std::memcpy(dst, data, static_cast<size_t>(samples) * sizeof(float));
                else
                    convert(reinterpret_cast<const float *>(data), [](float v) { return v; });
                break;
            case AV_SAMPLE_FMT_DBL:
                convert(reinterpret_cast<const double *>(data),
                        [](double v) { return static_cast<float>(v); });
                break;
            default:
                throw AudioError(AudioError::Code::unsupportedFormat, "Unsupported sample format in " + path);
            }
        }
    }

    // Decodes until at least one more frame is pending or the stream ends. False at the end.
    bool decodeMore() {
        while (!decoderDone) {
            int status = readerFFmpeg().avcodec_receive_frame(codec, frame);
            if (status == 0) {
                appendFrame();
                readerFFmpeg().av_frame_unref(frame);
                return true;
            }
            if (status == AVERROR_EOF) {
                decoderDone = true;
                if (decodedFrames == 0 && damagedPackets > 0)
                    throw AudioError(AudioError::Code::readFailed,
                                     "Failed to read audio from " + path + ": no packet could be decoded");
                if (decodedFrames < announcedFrames)
                    throw AudioError(AudioError::Code::readFailed,
                                     "Failed to read audio from " + path + ": the file is truncated (" +
                                         std::to_string(decodedFrames) + " of " +
                                         std::to_string(announcedFrames) + " frames)");
                break;
            }
            if (status != AVERROR(EAGAIN))
                readFailure(status);
            if (demuxerDone) {
                decoderDone = true; // drained without an EOF answer
                break;
            }
            status = readerFFmpeg().av_read_frame(format, packet);
            if (status < 0) {
                if (status != AVERROR_EOF || input.error)
                    readFailure(status);
                demuxerDone = true;
                readerFFmpeg().avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex) {
                status = readerFFmpeg().avcodec_send_packet(codec, packet);
                // A damaged packet is skipped, as players do; the rest of the stream still decodes.
                if (status == AVERROR_INVALIDDATA)
                    ++damagedPackets;
                else if (status < 0 && status != AVERROR(EAGAIN)) {
                    readerFFmpeg().av_packet_unref(packet);
                    readFailure(status);
                }
            }
            readerFFmpeg().av_packet_unref(packet);
        }
        return false;
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path &path) : impl_(std::make_unique<Impl>()) {
    setUpFFmpeg();
    Impl &d = *impl_;
    d.path = path.string();
    const auto openFailure = [&](const std::string &reason) {
        throw AudioError(AudioError::Code::openFailed, "Failed to open audio file " + d.path + ": " + reason);
    };

    // Non-blocking, so a named pipe is refused below instead of waiting for a writer.
    d.input.fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (d.input.fd < 0)
        openFailure(std::strerror(errno));
    struct stat info {};
    if (fstat(d.input.fd, &info) != 0)
        openFailure(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        openFailure("not a regular file");
    ::fcntl(d.input.fd, F_SETFL, ::fcntl(d.input.fd, F_GETFL) & ~O_NONBLOCK);
    if (info.st_size == 0)
        openFailure("the file is empty");
    d.input.sizeAtOpen = info.st_size;
    // Chunk sizes are checked against the file before FFmpeg trusts them.
    try {
        d.wav = wavLayoutOf(d.input.fd, info.st_size);
    } catch (const WavChunkError &damaged) {
        openFailure(damaged.what());
    }
    if (d.wav)
        d.input.end = static_cast<off_t>(d.wav->readableEnd);

    constexpr int kIoBufferSize = 1 << 16;
    auto *ioBuffer = static_cast<unsigned char *>(readerFFmpeg().av_malloc(kIoBufferSize));
    d.io = ioBuffer ? readerFFmpeg().avio_alloc_context(ioBuffer, kIoBufferSize, 0, &d.input,
                                                        &FileInput::readPacket, nullptr, &FileInput::seek)
                    : nullptr;
    if (!d.io) {
        readerFFmpeg().av_free(ioBuffer);
        openFailure("out of memory");
    }
    d.format = readerFFmpeg().avformat_alloc_context();
    if (!d.format)
        openFailure("out of memory");
    d.format->pb = d.io;
    int status = readerFFmpeg().avformat_open_input(&d.format, d.path.c_str(), nullptr, nullptr);
    if (status < 0) // avformat frees the context on failure
        openFailure(d.input.error ? std::strerror(d.input.error)
                                  : "unrecognised or damaged audio data (" + avErrorText(status) + ")");
    status = readerFFmpeg().avformat_find_stream_info(d.format, nullptr);
    if (status < 0)
        openFailure("unrecognised or damaged audio data (" + avErrorText(status) + ")");

    const AVCodec *decoder = nullptr;
    d.streamIndex = readerFFmpeg().av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.streamIndex < 0 || !decoder)
        throw AudioError(AudioError::Code::noAudioStream, "No decodable audio stream in " + d.path);
    const AVStream *stream = d.format->streams[d.streamIndex];
    const AVCodecParameters *parameters = stream->codecpar;

    format_.channelCount =
        parameters->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(parameters->ch_layout.nb_channels) : 0;
    format_.sampleRate = parameters->sample_rate;
    format_.commonFormat = SampleFormat::float32;
    format_.interleaved = false;
    if (format_.channelCount == 0)
        throw AudioError(AudioError::Code::unsupportedFormat, "The audio in " + d.path + " has no channels");
    if (!format_.isValid())
        throw AudioError(AudioError::Code::unsupportedFormat,
                         "Unsupported audio format in " + d.path + ": " + format_.description());
    d.channels = format_.channelCount;

    d.codec = readerFFmpeg().avcodec_alloc_context3(decoder);
    if (!d.codec || readerFFmpeg().avcodec_parameters_to_context(d.codec, parameters) < 0)
        openFailure("out of memory");
    status = readerFFmpeg().avcodec_open2(d.codec, decoder, nullptr);
    if (status < 0)
        throw AudioError(AudioError::Code::unsupportedFormat,
                         "Failed to open the audio decoder for " + d.path + ": " + avErrorText(status));
    d.packet = readerFFmpeg().av_packet_alloc();
    d.frame = readerFFmpeg().av_frame_alloc();
    if (!d.packet || !d.frame)
        openFailure("out of memory");
    d.pending.assign(d.channels, {});

    // Only lossless containers promise an exact length; lossy lengths are estimates. A WAV data size
    // counts frames only for PCM: a compressed stream in a WAV (MP3, ADPCM, ...) has blocks of
    // another size, and MP3 declares blocks of one byte.
    const bool wavPcm =
        parameters->codec_id >= AV_CODEC_ID_FIRST_AUDIO && parameters->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    // A header whose frame size disagrees with its own channels and sample size does not count frames:
    // the decoder reads the samples by their size, and taking the header's word would call the file cut.
    const int sampleBits = parameters->bits_per_coded_sample;
    const bool consistentFrames =
        d.wav && sampleBits > 0 &&
        d.wav->blockAlign == d.channels * static_cast<uint32_t>((sampleBits + 7) / 8);
    const bool wavFrames = std::strcmp(d.format->iformat->name, "wav") == 0 && wavPcm && d.wav &&
                           d.wav->blockAlign > 0 && consistentFrames;
    if (wavFrames)
        d.announcedFrames = d.wav->frames();
    else if (parameters->codec_id == AV_CODEC_ID_FLAC && std::strcmp(d.format->iformat->name, "flac") == 0 &&
             stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num == 1 &&
             stream->time_base.den == parameters->sample_rate)
        d.announcedFrames = static_cast<uint64_t>(stream->duration);

    if (wavFrames) {
        // The header's own sizes, checked against the file: FFmpeg's duration takes the declared size.
        estimatedLength_ = d.announcedFrames;
        noteWavLength(d.path, *d.wav);
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        estimatedLength_ = static_cast<uint64_t>(readerFFmpeg().av_rescale_q(
            stream->duration, stream->time_base, AVRational{1, parameters->sample_rate}));
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        estimatedLength_ = static_cast<uint64_t>(readerFFmpeg().av_rescale_q(
            d.format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, parameters->sample_rate}));
}

AudioFileReader::~AudioFileReader() = default;

uint32_t AudioFileReader::read(PCMBuffer &buffer, uint32_t frames) {
    Impl &d = *impl_;
    if (!(buffer.format() == format_))
        throw AudioError(AudioError::Code::unsupportedFormat,
                         "Read buffer does not have the file's processing format");
    if (frames > buffer.frameCapacity())
        frames = buffer.frameCapacity();
    while (d.pendingFrames() < frames && d.decodeMore()) {
    }
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(frames, d.pendingFrames()));
    for (uint32_t c = 0; c < d.channels && count > 0; ++c)
        std::memcpy(buffer.floatChannelData(c), d.pending[c].data() + d.pendingOffset, count * sizeof(float));
    d.pendingOffset += count;
    if (d.pendingOffset == d.pending[0].size()) {
        for (auto &channel : d.pending)
            channel.clear();
        d.pendingOffset = 0;
    }
    buffer.setFrameLength(count);
    position_ += count;
    return count;
}

} // namespace platform::audio
