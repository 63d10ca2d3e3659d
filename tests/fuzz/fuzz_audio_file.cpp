// The input is an audio file, read to its end in blocks as the converter reads one. Our own code
// here is the WAV length check and the sample conversion around FFmpeg's demuxers and decoders.
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PCMBuffer.h"
#include "tests/fuzz/FuzzScratchFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    using namespace platform::audio;
    static const harkener_fuzz::ScratchFolder scratch("fuzz-audio-file");
    const std::filesystem::path path = scratch.write("input", harkener_fuzz::inputText(data, size));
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
    scratch.remove("input");
    return 0;
}
