#include "platform/audio/WavLayout.h"

#include <array>
#include <cstring>

namespace platform::audio {

namespace {

// Far more chunks than any writer puts before or after its samples; a file made of nothing but
// tiny chunks is left to the demuxer rather than walked to its end.
constexpr int mostChunks = 4096;
constexpr uint32_t unknownSize = 0xFFFFFFFFu;

uint32_t le32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Chunk ids come from the file: anything but printable ASCII is shown as '?'.
std::string chunkName(const uint8_t *id) {
    std::string name;
    for (int i = 0; i < 4; ++i)
        name += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
    return name;
}

} // namespace

uint64_t WavLayout::frames() const {
    if (blockAlign == 0)
        return 0;
    return (dataSize == DataSize::exact ? declaredBytes : presentBytes) / blockAlign;
}

uint64_t WavLayout::declaredFrames() const {
    if (blockAlign == 0 || dataSize == DataSize::unknown)
        return 0;
    return declaredBytes / blockAlign;
}

std::optional<WavLayout> readWavLayout(const ReadAt &read, uint64_t fileSize) {
    std::array<uint8_t, 16> bytes{};
    if (fileSize < 12 || read(0, std::span(bytes).first(12)) < 12 ||
        std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    std::optional<WavLayout> layout;
    uint32_t blockAlign = 0;
    uint64_t formatOffset = 0;
    uint32_t formatBytes = 0;
    uint64_t at = 12;
    for (int walked = 0; walked < mostChunks && at + 8 <= fileSize; ++walked) {
        if (read(at, std::span(bytes).first(8)) < 8)
            break;
        const uint32_t size = le32(bytes.data() + 4);
        const uint64_t body = at + 8;
        const uint64_t left = fileSize - body;

        if (!layout && std::memcmp(bytes.data(), "data", 4) == 0) {
            layout.emplace();
            layout->dataOffset = body;
            layout->declaredBytes = size;
            layout->blockAlign = blockAlign;
            layout->formatOffset = formatOffset;
            layout->formatBytes = formatBytes;
            layout->readableEnd = fileSize;
            if (size == unknownSize || (size == 0 && left > 0))
                layout->dataSize = WavLayout::DataSize::unknown;
            else if (size > left)
                layout->dataSize = WavLayout::DataSize::beyondFile;
            layout->presentBytes = layout->dataSize == WavLayout::DataSize::exact ? size : left;
            if (layout->dataSize != WavLayout::DataSize::exact) {
                // The samples run to the end of the file, nothing follows them; a partial last frame
                // is no sample at all, and a decoder would take it for damage.
                if (blockAlign > 0)
                    layout->readableEnd = body + layout->frames() * blockAlign;
                return layout;
            }
            if (blockAlign > 0 && size % blockAlign != 0) {
                // A declared size that ends mid-frame: the same partial frame, kept from the decoder.
                layout->readableEnd = body + layout->frames() * blockAlign;
                return layout;
            }
        } else if (body + size > fileSize) {
            if (layout) {
                layout->readableEnd = at;
                return layout;
            }
            throw WavChunkError("the \"" + chunkName(bytes.data()) + "\" chunk at byte " +
                                std::to_string(at) + " claims " + std::to_string(size) +
                                " bytes, but the file holds " + std::to_string(left) + " after its header");
        } else if (!layout && std::memcmp(bytes.data(), "fmt ", 4) == 0 && size >= 14) {
            if (read(body, std::span(bytes).first(14)) == 14) {
                blockAlign = static_cast<uint32_t>(bytes[12]) | static_cast<uint32_t>(bytes[13]) << 8;
                formatOffset = body;
                formatBytes = size;
            }
        }
        // Chunks of odd size are followed by one pad byte.
        at = body + size + (size & 1);
    }
    return layout;
}

} // namespace platform::audio
