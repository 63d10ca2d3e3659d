#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingState.h"

#include <cstddef>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ConfigCheck.h"

namespace DuzezorEduzu {

namespace {

std::size_t nemotron3Cells(std::int64_t rows, std::int64_t columns) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
}

} // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config &config)
    : spkcache(nemotron3Cells(checkedNemotron3Config(config).spkcacheLen, config.preEncoderDims), 0.0f),
      spkcachePreds(nemotron3Cells(config.spkcacheLen, config.numSpeakers), 0.0f),
      fifo(nemotron3Cells(config.fifoLen, config.preEncoderDims), 0.0f),
      fifoPreds(nemotron3Cells(config.fifoLen, config.numSpeakers), 0.0f) {}

} // namespace DuzezorEduzu
