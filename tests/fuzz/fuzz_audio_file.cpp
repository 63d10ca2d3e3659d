// The input is an audio file, read to its end in blocks as the converter reads one. Our own code
// here is the WAV length check and the sample conversion around FFmpeg's demuxers and decoders.
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PCMBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace platform::audio;
    static const std::string path = "/tmp/fuzz-audio-file-" + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data),
                  static_cast<std::streamsize>(std::min<std::size_t>(size, 1 << 16)));
    }
    try {
        AudioFileReader reader(path);
        const AudioFormat format = reader.processingFormat();
        auto buffer = PCMBuffer::make(format, 4096);
        if (!buffer) {
            std::fprintf(stderr, "the reader announced a format no buffer can hold\n");
            std::abort();
        }
        // Compressed input can expand a lot; a few seconds of it show the conversion.
        uint64_t total = 0;
        volatile float sink = 0;
        while (total < (uint64_t{1} << 20)) {
            const uint32_t got = reader.read(*buffer, 4096);
            if (got == 0)
                break;
            if (got > 4096 || buffer->frameLength() != got)
                std::abort();
            total += got;
            for (uint32_t c = 0; c < format.channelCount; ++c)
                sink = sink + buffer->floatChannelData(c)[got - 1];
        }
        if (reader.framePosition() != total)
            std::abort();
    } catch (const AudioError &) {
    }
    std::remove(path.c_str());
    return 0;
}
