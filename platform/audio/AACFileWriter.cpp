#include "platform/audio/AACFileWriter.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/FFmpegLibrary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace platform::audio {

namespace {

const FFmpegLibrary &writerFFmpeg() {
    return FFmpegLibrary::get(AudioError::Code::writeFailed);
}

[[noreturn]] void aacWriteFailure(const std::string &path, const std::string &what, int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    writerFFmpeg().av_strerror(status, text, sizeof text);
    throw AudioError(AudioError::Code::writeFailed,
                     "Failed to write audio file " + path + ": " + what + " (" + text + ")");
}

void quietEncoderLogs() {
    // Failures come back as our own errors; FFmpeg's console lines would only add noise.
    static std::once_flag once;
    std::call_once(once, [] { writerFFmpeg().av_log_set_level(AV_LOG_FATAL); });
}

} // namespace

struct AACFileWriter::Impl {
    std::string path;
    AVFormatContext *output = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    bool headerWritten = false;
    bool closed = false;
    bool failed = false;
    int frameSize = 1024;
    int64_t nextPts = 0;
    std::vector<float> pending; // samples waiting for a whole encoder frame
    // The file as it was made; a file taken from its path would be written on unseen.
    bool identityKnown = false;
    dev_t device = 0;
    ino_t inode = 0;
    size_t samplesPerCheck = 16000;
    size_t samplesSinceCheck = 0;

    ~Impl() {
        writerFFmpeg().av_frame_free(&frame);
        writerFFmpeg().av_packet_free(&packet);
        writerFFmpeg().avcodec_free_context(&codec);
        if (output && !(output->oformat->flags & AVFMT_NOFILE))
            writerFFmpeg().avio_closep(&output->pb);
        writerFFmpeg().avformat_free_context(output);
    }

    void check(int status, const char *what) {
        if (status < 0) {
            failed = true;
            aacWriteFailure(path, what, status);
        }
    }

    void noteIdentity() {
        struct stat made {};
        if (::stat(path.c_str(), &made) != 0)
            return;
        identityKnown = true;
        device = made.st_dev;
        inode = made.st_ino;
    }

    void requireStillAtPath() {
        if (!identityKnown)
            return;
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode)
            return;
        failed = true;
        throw AudioError(AudioError::Code::writeFailed, "Failed to write audio file " + path +
                                                            ": it was removed or replaced while it was written");
    }

    void drain() {
        for (;;) {
            const int status = writerFFmpeg().avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status, "encoding");
            writerFFmpeg().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(writerFFmpeg().av_interleaved_write_frame(output, packet), "writing a packet");
        }
    }

    void encode(const float *samples, int count) {
        writerFFmpeg().av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        check(writerFFmpeg().av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "frame layout");
        check(writerFFmpeg().av_frame_get_buffer(frame, 0), "frame buffer");
        std::memcpy(frame->extended_data[0], samples, static_cast<size_t>(count) * sizeof(float));
        frame->pts = nextPts;
        nextPts += count;
        check(writerFFmpeg().avcodec_send_frame(codec, frame), "encoding");
        drain();
    }
};

AACFileWriter::AACFileWriter(const std::filesystem::path &path, int sampleRate, int bitRate)
    : impl_(std::make_unique<Impl>()) {
    quietEncoderLogs();
    Impl &d = *impl_;
    d.path = path.string();
    // Always an MP4 audio file (the ".m4a" flavour): a name's extension must not pick another
    // container, where AAC in a RIFF file or a raw stream is refused by most players.
    d.check(writerFFmpeg().avformat_alloc_output_context2(&d.output, nullptr, "ipod", d.path.c_str()),
            "the MP4 container is not available");
    const AVCodec *encoder = writerFFmpeg().avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        throw AudioError(AudioError::Code::writeFailed, "No AAC encoder available");
    d.codec = writerFFmpeg().avcodec_alloc_context3(encoder);
    if (!d.codec)
        d.check(AVERROR(ENOMEM), "encoder");
    d.codec->sample_rate = sampleRate;
    writerFFmpeg().av_channel_layout_default(&d.codec->ch_layout, 1);
    d.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d.codec->bit_rate = bitRate;
    d.codec->time_base = AVRational{1, sampleRate};
    if (d.output->oformat->flags & AVFMT_GLOBALHEADER)
        d.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The default two-loop search costs several times more and gains little at speech bit rates.
    AVDictionary *options = nullptr;
    writerFFmpeg().av_dict_set(&options, "aac_coder", "fast", 0);
    const int opened = writerFFmpeg().avcodec_open2(d.codec, encoder, &options);
    writerFFmpeg().av_dict_free(&options);
    d.check(opened, "opening the AAC encoder");
    d.frameSize = d.codec->frame_size > 0 ? d.codec->frame_size : 1024;
    d.stream = writerFFmpeg().avformat_new_stream(d.output, nullptr);
    if (!d.stream)
        d.check(AVERROR(ENOMEM), "stream");
    d.check(writerFFmpeg().avcodec_parameters_from_context(d.stream->codecpar, d.codec), "stream parameters");
    d.stream->time_base = d.codec->time_base;
    d.check(writerFFmpeg().avio_open(&d.output->pb, d.path.c_str(), AVIO_FLAG_WRITE), "creating the file");
    d.noteIdentity();
    d.samplesPerCheck = static_cast<size_t>(std::max(sampleRate, 1));
    d.check(writerFFmpeg().avformat_write_header(d.output, nullptr), "writing the header");
    d.headerWritten = true;
    d.frame = writerFFmpeg().av_frame_alloc();
    d.packet = writerFFmpeg().av_packet_alloc();
    if (!d.frame || !d.packet)
        d.check(AVERROR(ENOMEM), "buffers");
}

AACFileWriter::~AACFileWriter() {
    try {
        close();
    } catch (...) {
        // A file that cannot be finished is left as it is; destruction must not throw.
    }
}

void AACFileWriter::write(const float *samples, size_t count) {
    Impl &d = *impl_;
    if (d.closed || d.failed)
        throw AudioError(AudioError::Code::writeFailed, "Audio file " + d.path + " is no longer writable");
    // Looked at once a second of audio: a stat costs little, but nothing is gained by more.
    d.samplesSinceCheck += count;
    if (d.samplesSinceCheck >= d.samplesPerCheck) {
        d.samplesSinceCheck = 0;
        d.requireStillAtPath();
    }
    d.pending.insert(d.pending.end(), samples, samples + count);
    const size_t frame = static_cast<size_t>(d.frameSize);
    size_t used = 0;
    while (d.pending.size() - used >= frame) {
        d.encode(d.pending.data() + used, d.frameSize);
        used += frame;
    }
    d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void AACFileWriter::close() {
    Impl &d = *impl_;
    if (d.closed)
        return;
    d.closed = true;
    if (d.failed || !d.headerWritten)
        return;
    d.requireStillAtPath();
    if (!d.pending.empty()) {
        // The encoder takes a short last frame.
        d.encode(d.pending.data(), static_cast<int>(d.pending.size()));
        d.pending.clear();
    }
    d.check(writerFFmpeg().avcodec_send_frame(d.codec, nullptr), "finishing the encoder");
    d.drain();
    d.check(writerFFmpeg().av_write_trailer(d.output), "finishing the file");
    d.check(writerFFmpeg().avio_closep(&d.output->pb), "closing the file");
}

} // namespace platform::audio
