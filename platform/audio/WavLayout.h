#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace platform::audio {

// What a RIFF/WAVE file's chunk headers promise, set against the bytes the file really holds.
//
// Recordings are often not finished files: a recorder that crashed leaves the sizes it wrote when it
// started (arecord: 0x7FFFFFFF), and one that is still writing leaves an "unknown" size (FFmpeg
// writing to a pipe: 0xFFFFFFFF in the RIFF and data sizes; Python's wave module: a data size of 0
// until it closes the file). All of them are read up to the last whole frame the file holds.
struct WavLayout {
    enum class DataSize {
        exact,      // the data chunk lies within the file
        beyondFile, // the data chunk claims more bytes than the file holds: cut off
        unknown,    // 0xFFFFFFFF, or 0 with samples after it: the writer has not set it yet
    };

    uint64_t dataOffset = 0;    // first byte of the samples
    uint64_t declaredBytes = 0; // the data chunk's size field
    uint64_t presentBytes = 0;  // bytes of the data chunk the file holds
    uint32_t blockAlign = 0;    // bytes per frame from the format chunk; 0 when there is none
    uint64_t formatOffset = 0;  // first byte of the format chunk's body; 0 when there is none
    uint32_t formatBytes = 0;   // its size
    DataSize dataSize = DataSize::exact;
    // Where the file ends for a reader: the file's size; the end of the last whole frame when the
    // samples run to the end of the file; or the start of a chunk after the samples that claims more
    // bytes than are left (its contents are not there to read).
    uint64_t readableEnd = 0;

    // Whole frames to read: the declared ones when exact, else the whole frames present.
    // 0 without a block alignment.
    uint64_t frames() const;
    // Frames the header announces (0 when it leaves the size unknown or has no block alignment).
    uint64_t declaredFrames() const;
};

// A chunk before the samples that claims more bytes than the file holds: the header is damaged, and a
// demuxer that trusts the size would allocate it. Its text names the chunk and both sizes.
class WavChunkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads up to `into.size()` bytes at `offset`; returns how many it got (fewer at the end of the file).
using ReadAt = std::function<std::size_t(uint64_t offset, std::span<uint8_t> into)>;

// The layout of the file of `fileSize` bytes that `read` reads; none when it is not RIFF/WAVE, has no
// data chunk among its first chunks, or its chunk headers end before one. Throws WavChunkError as above.
std::optional<WavLayout> readWavLayout(const ReadAt &read, uint64_t fileSize);

} // namespace platform::audio
