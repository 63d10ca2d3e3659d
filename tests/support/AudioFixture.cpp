#include "tests/support/AudioFixture.h"
#include "platform/audio/FFmpegLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

const platform::audio::FFmpegLibrary &fixtureFFmpeg() {
    return platform::audio::FFmpegLibrary::get(platform::audio::AudioError::Code::writeFailed);
}

void check(int status, const char *what) {
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        fixtureFFmpeg().av_strerror(status, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

const char *encoderName(AudioEncoding encoding) {
    switch (encoding) {
    case AudioEncoding::wav16:
        return "pcm_s16le";
    case AudioEncoding::flac:
        return "flac";
    case AudioEncoding::mp3:
        return "libmp3lame";
    case AudioEncoding::aacM4a:
        return "aac";
    }
    return "";
}

void storeSample(AVFrame *frame, AVSampleFormat format, int channel, int channels, int index, float value) {
    const bool planar = fixtureFFmpeg().av_sample_fmt_is_planar(format);
    uint8_t *data = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const int at = planar ? index : index * channels + channel;
    const float clamped = std::clamp(value, -1.0f, 1.0f);
    switch (fixtureFFmpeg().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t *>(data)[at] = static_cast<int16_t>(std::lrint(clamped * 32767.0f));
        break;
    case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t *>(data)[at] = static_cast<int32_t>(std::lrint(clamped * 2147483647.0));
        break;
    case AV_SAMPLE_FMT_FLT:
        reinterpret_cast<float *>(data)[at] = value;
        break;
    default:
        throw std::runtime_error("fixture encoder: unexpected sample format");
    }
}

struct Encoder {
    AVFormatContext *output = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    ~Encoder() {
        fixtureFFmpeg().av_frame_free(&frame);
        fixtureFFmpeg().av_packet_free(&packet);
        fixtureFFmpeg().avcodec_free_context(&codec);
        if (output && !(output->oformat->flags & AVFMT_NOFILE))
            fixtureFFmpeg().avio_closep(&output->pb);
        fixtureFFmpeg().avformat_free_context(output);
    }
    void drain(AVStream *stream) {
        for (;;) {
            const int status = fixtureFFmpeg().avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status, "receive packet");
            fixtureFFmpeg().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(fixtureFFmpeg().av_interleaved_write_frame(output, packet), "write packet");
        }
    }
};

} // namespace

std::string extensionFor(AudioEncoding encoding) {
    switch (encoding) {
    case AudioEncoding::wav16:
        return ".wav";
    case AudioEncoding::flac:
        return ".flac";
    case AudioEncoding::mp3:
        return ".mp3";
    case AudioEncoding::aacM4a:
        return ".m4a";
    }
    return "";
}

void encodeAudioFile(const std::filesystem::path &path, const std::vector<std::vector<float>> &channels,
                     int sampleRate, AudioEncoding encoding) {
    const int channelCount = static_cast<int>(channels.size());
    const int frames = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    Encoder e;
    check(fixtureFFmpeg().avformat_alloc_output_context2(&e.output, nullptr, nullptr, path.c_str()), "output context");
    const AVCodec *codec = fixtureFFmpeg().avcodec_find_encoder_by_name(encoderName(encoding));
    if (!codec)
        throw std::runtime_error(std::string("no encoder ") + encoderName(encoding));
    e.codec = fixtureFFmpeg().avcodec_alloc_context3(codec);
    e.codec->sample_rate = sampleRate;
    fixtureFFmpeg().av_channel_layout_default(&e.codec->ch_layout, channelCount);
    e.codec->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    e.codec->time_base = AVRational{1, sampleRate};
    if (encoding == AudioEncoding::mp3 || encoding == AudioEncoding::aacM4a)
        e.codec->bit_rate = 64000 * channelCount;
    if (e.output->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(fixtureFFmpeg().avcodec_open2(e.codec, codec, nullptr), "open encoder");
    AVStream *stream = fixtureFFmpeg().avformat_new_stream(e.output, nullptr);
    check(fixtureFFmpeg().avcodec_parameters_from_context(stream->codecpar, e.codec), "stream parameters");
    stream->time_base = e.codec->time_base;
    check(fixtureFFmpeg().avio_open(&e.output->pb, path.c_str(), AVIO_FLAG_WRITE), "open output");
    check(fixtureFFmpeg().avformat_write_header(e.output, nullptr), "write header");

    const bool variable =
        e.codec->frame_size == 0 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const bool smallLast = codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    const int frameSize = variable ? 4096 : e.codec->frame_size;
    e.frame = fixtureFFmpeg().av_frame_alloc();
    e.packet = fixtureFFmpeg().av_packet_alloc();
    for (int done = 0; done < frames;) {
        const int n = std::min(frameSize, frames - done);
        const int allocated = (variable || smallLast) ? n : frameSize;
        fixtureFFmpeg().av_frame_unref(e.frame);
        e.frame->nb_samples = allocated;
        e.frame->format = e.codec->sample_fmt;
        e.frame->sample_rate = sampleRate;
        check(fixtureFFmpeg().av_channel_layout_copy(&e.frame->ch_layout, &e.codec->ch_layout), "frame layout");
        check(fixtureFFmpeg().av_frame_get_buffer(e.frame, 0), "frame buffer");
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < allocated; ++i)
                storeSample(e.frame, e.codec->sample_fmt, c, channelCount, i,
                            i < n ? channels[c][done + i] : 0.0f);
        e.frame->pts = done;
        check(fixtureFFmpeg().avcodec_send_frame(e.codec, e.frame), "send frame");
        e.drain(stream);
        done += n;
    }
    check(fixtureFFmpeg().avcodec_send_frame(e.codec, nullptr), "flush encoder");
    e.drain(stream);
    check(fixtureFFmpeg().av_write_trailer(e.output), "write trailer");
}

AudioFixtureFolder::AudioFixtureFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audio-fixture-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

AudioFixtureFolder::~AudioFixtureFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace testsupport
