#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStreamingState.h"

#include <cstddef>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"

namespace DuzezorEduzu {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig &config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    // The reservations below are sized by the settable lengths.
    checkedSortformerConfig(config);
    const auto dims = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    spkcache.reserve(static_cast<std::size_t>(config.spkcacheLen + config.spkcacheUpdatePeriod) * dims);
    fifo.reserve(static_cast<std::size_t>(config.fifoLen + config.chunkLen) * dims);
}

void SortformerStreamingState::cleanup() {
    std::vector<float>().swap(spkcache);
    std::vector<float>().swap(fifo);
    std::vector<float>().swap(meanSilenceEmbedding);
    spkcachePreds.reset();
    fifoPreds.reset();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
}

} // namespace DuzezorEduzu
