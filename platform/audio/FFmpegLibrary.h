#pragma once
#include "platform/audio/AudioError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {

// FFmpeg's functions, loaded the first time audio is decoded, encoded or resampled. Most runs of the
// service and most test processes do neither, and linking FFmpeg directly would map and relocate
// the hundred-odd libraries it depends on at every process start.
struct FFmpegLibrary {
#define HARKENER_FFMPEG_FUNCTION(library, name) decltype(&::name) name = nullptr;
#include "platform/audio/FFmpegFunctions.inc"
#undef HARKENER_FFMPEG_FUNCTION

    // The loaded functions (loaded once per process). When a library or one of its functions is
    // missing, throws AudioError with `code` and a message naming what is missing, every time.
    static const FFmpegLibrary &get(AudioError::Code code);
};

} // namespace platform::audio
