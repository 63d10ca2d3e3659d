#pragma once
#include <cstdint>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"

namespace DuzezorEduzu {

// The speaker cache and FIFO carried from chunk to chunk. Every array keeps its capacity size for
// life; only the lengths move, and rows past them are zero.
struct Nemotron3StreamingState {
    std::vector<float> spkcache; // spkcacheLen x preEncoderDims
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds; // spkcacheLen x numSpeakers
    bool spkcacheCompressed = false;
    std::vector<float> fifo; // fifoLen x preEncoderDims
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds; // fifoLen x numSpeakers

    explicit Nemotron3StreamingState(const Nemotron3Config &config);
};

} // namespace DuzezorEduzu
