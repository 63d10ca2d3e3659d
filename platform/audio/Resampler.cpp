#include "platform/audio/Resampler.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/FFmpegLibrary.h"
#include "platform/sys/NumberCheck.h"

#include <cmath>
#include <limits>
#include <string>

namespace platform::audio {

namespace {

const FFmpegLibrary &resamplerFFmpeg() {
    return FFmpegLibrary::get(AudioError::Code::resamplerFailed);
}

} // namespace

struct Resampler::Impl {
    SwrContext *context = nullptr;
    ~Impl() {
        if (context)
            resamplerFFmpeg().swr_free(&context);
    }
};

namespace {

[[noreturn]] void fail(const std::string &what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    resamplerFFmpeg().av_strerror(code, text, sizeof text);
    throw AudioError(AudioError::Code::resamplerFailed, what + ": " + text);
}

// The resampler takes whole rates in an int; a rate that rounds to none of them is refused by name.
int wholeRate(double rate, const char *name) {
    const platform::sys::NumberCheck check("Resampler", [](const std::string &message) {
        throw AudioError(AudioError::Code::resamplerFailed,
                         "Unusable sample rate for resampling: " + message);
    });
    check.inRange(rate, 0.5, static_cast<double>(std::numeric_limits<int>::max()), name);
    return static_cast<int>(std::lround(rate));
}

} // namespace

Resampler::Resampler(double inputRate, double outputRate) : impl_(std::make_unique<Impl>()) {
    const int in = wholeRate(inputRate, "inputRate"), out = wholeRate(outputRate, "outputRate");
    // FFmpeg's AV_CHANNEL_LAYOUT_MONO leaves a field out of its designated initialiser, which clang reports.
    AVChannelLayout mono{};
    mono.order = AV_CHANNEL_ORDER_NATIVE;
    mono.nb_channels = 1;
    mono.u.mask = AV_CH_LAYOUT_MONO;
    int status = resamplerFFmpeg().swr_alloc_set_opts2(&impl_->context, &mono, AV_SAMPLE_FMT_FLT, out, &mono,
                                                       AV_SAMPLE_FMT_FLT, in, 0, nullptr);
    if (status < 0)
        fail("Failed to set up the resampler", status);
    // SoX engine at very high precision: the highest-quality setting this library offers.
    resamplerFFmpeg().av_opt_set(impl_->context, "resampler", "soxr", 0);
    resamplerFFmpeg().av_opt_set_double(impl_->context, "precision", 28.0, 0);
    status = resamplerFFmpeg().swr_init(impl_->context);
    if (status < 0)
        fail("Failed to set up the resampler", status);
}

Resampler::~Resampler() = default;

void Resampler::process(const float *input, size_t count, std::vector<float> &output) {
    // Large blocks go through in slices so each call's counts fit swr's int arguments.
    constexpr size_t kSlice = 1 << 20;
    do {
        const int n = static_cast<int>(count < kSlice ? count : kSlice);
        const int room = resamplerFFmpeg().swr_get_out_samples(impl_->context, n);
        if (room < 0)
            fail("Resampling failed", room);
        const size_t start = output.size();
        output.resize(start + static_cast<size_t>(room));
        uint8_t *outPlane = reinterpret_cast<uint8_t *>(output.data() + start);
        const uint8_t *inPlane = reinterpret_cast<const uint8_t *>(input);
        const int produced =
            resamplerFFmpeg().swr_convert(impl_->context, &outPlane, room, n > 0 ? &inPlane : nullptr, n);
        if (produced < 0) {
            output.resize(start);
            fail("Resampling failed", produced);
        }
        output.resize(start + static_cast<size_t>(produced));
        input += n;
        count -= static_cast<size_t>(n);
    } while (count > 0);
}

void Resampler::flush(std::vector<float> &output) {
    for (;;) {
        const int room = resamplerFFmpeg().swr_get_out_samples(impl_->context, 0) + 256;
        const size_t start = output.size();
        output.resize(start + static_cast<size_t>(room));
        uint8_t *outPlane = reinterpret_cast<uint8_t *>(output.data() + start);
        const int produced = resamplerFFmpeg().swr_convert(impl_->context, &outPlane, room, nullptr, 0);
        if (produced < 0) {
            output.resize(start);
            fail("Resampling failed", produced);
        }
        output.resize(start + static_cast<size_t>(produced));
        if (produced == 0)
            return;
    }
}

} // namespace platform::audio
