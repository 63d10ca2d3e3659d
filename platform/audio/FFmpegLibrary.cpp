#include "platform/audio/FFmpegLibrary.h"

#include <dlfcn.h>

#include <string>

namespace platform::audio {

namespace {

#define HARKENER_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

struct LoadedFFmpeg {
    FFmpegLibrary functions;
    std::string failure; // empty when every function was found
};

// Opens the four libraries with the sonames of the headers this layer was built against, so a
// different FFmpeg release is refused by name rather than called with the wrong layouts.
LoadedFFmpeg loadFFmpeg() {
    LoadedFFmpeg loaded;
    struct Library {
        const char *soname;
        void *handle;
    };
    Library avutil{HARKENER_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr};
    Library swresample{HARKENER_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), nullptr};
    Library avcodec{HARKENER_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr};
    Library avformat{HARKENER_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr};
    for (Library *library : {&avutil, &swresample, &avcodec, &avformat}) {
        // Never closed: the functions stay in use until the process ends.
        library->handle = ::dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
        if (!library->handle) {
            const char *reason = ::dlerror();
            loaded.failure = std::string("cannot load ") + library->soname + (reason ? ": " + std::string(reason) : "");
            return loaded;
        }
    }
#define HARKENER_FFMPEG_FUNCTION(library, name)                                                                   \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library.handle, #name));                  \
    if (!loaded.functions.name) {                                                                                 \
        loaded.failure = std::string("function ") + #name + " missing from " + library.soname;                    \
        return loaded;                                                                                            \
    }
#include "platform/audio/FFmpegFunctions.inc"
#undef HARKENER_FFMPEG_FUNCTION
    return loaded;
}

} // namespace

const FFmpegLibrary &FFmpegLibrary::get(AudioError::Code code) {
    static const LoadedFFmpeg loaded = loadFFmpeg();
    if (!loaded.failure.empty())
        throw AudioError(code, "FFmpeg is not available: " + loaded.failure);
    return loaded.functions;
}

} // namespace platform::audio
