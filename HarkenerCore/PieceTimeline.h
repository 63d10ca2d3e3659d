#pragma once
#include "HarkenerCore/SampleRange.h"

#include <cstdint>
#include <span>
#include <vector>

namespace HarkenerCore {

// Maps positions in the shortened signal the engine recognises back to the full audio. The chunks
// lie end to end in the shortened signal; neighbours are never contiguous in the full audio.
struct PieceTimeline {
    struct Chunk {
        int64_t at = 0;    // start in the shortened signal
        int64_t from = 0;  // start in the full audio
        int64_t count = 0; // length
        bool operator==(const Chunk &) const = default;
    };

    std::vector<Chunk> chunks;
    int64_t count = 0; // length of the shortened signal

    // One chunk over [0, length); empty for a length of 0 or less.
    static PieceTimeline identity(int64_t length);
    // The timeline of the signal that AudioPrep::pieces builds from the same ranges.
    static PieceTimeline shortened(const std::vector<SampleRange> &speech, int sampleRate, double maxPause);

    int64_t original(int64_t position) const;
    // An end on a chunk boundary maps to the end of the earlier chunk.
    int64_t originalEnd(int64_t end) const;
    // The samples of the full audio that make up [lo, hi) of the shortened signal, joined.
    std::vector<float> extract(std::span<const float> full, int64_t lo, int64_t hi) const;

    bool operator==(const PieceTimeline &) const = default;

private:
    void add(int64_t from, int64_t length);
};

} // namespace HarkenerCore
