#pragma once
#include "HarkenerCore/SampleRange.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace HarkenerCore::PauseShortening {

// Walks the speech ranges the way the cutting builds its shortened signal: `span` receives each
// stretch of the full audio to append (never empty), in order; `pause` receives, after each gap
// between two ranges, the number of gap samples just appended and the gap's full length. Audio
// before the first range and after the last is not used.
void walk(const std::vector<SampleRange> &speech, int sampleRate, double maxPause,
          const std::function<void(int64_t from, int64_t count)> &span,
          const std::function<void(int64_t kept, int64_t gap)> &pause);

} // namespace HarkenerCore::PauseShortening
