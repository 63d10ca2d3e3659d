#pragma once
#include "platform/audio/WavLayout.h"

#include <cstdint>
#include <span>
#include <string>

namespace harkener {

// How the samples of a 16 kHz mono WAV file are stored; every encoding here can be read a sample
// at a time as the file grows.
struct WavSampleEncoding {
    enum class Kind { unsigned8, signed16, signed24, signed32, float32, float64 };
    Kind kind = Kind::signed16;
    uint32_t bytesPerSample = 2;

    // `bytes` holds whole samples; `samples` has room for bytes.size() / bytesPerSample floats.
    void toFloat(std::span<const uint8_t> bytes, float *samples) const;
};

// What the header of a WAV file that another program is still writing says so far. The chunks are
// walked to the samples, so a header of any length is followed; a size the writer has not set yet
// (0 or 0xFFFFFFFF) means the samples run to the end of the file.
struct GrowingWavHeader {
    enum class State {
        incomplete, // not all of it written yet: look again later
        refused,    // no 16 kHz mono WAV file of an encoding read here
        ready,
    };
    State state = State::incomplete;
    std::string why; // for incomplete and refused: what is missing or wrong
    WavSampleEncoding encoding;
    uint64_t dataOffset = 0;
    uint64_t samples = 0; // whole samples the file holds now

    // `read` and `fileSize` as for platform::audio::readWavLayout.
    static GrowingWavHeader read(const platform::audio::ReadAt &read, uint64_t fileSize);
};

} // namespace harkener
