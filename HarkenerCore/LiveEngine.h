#pragma once
#include "HarkenerCore/Transcript.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace HarkenerCore {

// What the live transcription loop needs of an engine: where to cut the uncut samples, and the
// text of one piece. HarkenerEngine is one; tests script others.
class LiveEngine {
public:
    virtual ~LiveEngine() = default;
    // A stop request ends the work with a cancellation error.
    virtual Transcript transcribe(std::vector<float> samples, std::stop_token stop) = 0;
    // Where to cut; none means: wait for more audio.
    virtual std::optional<int64_t> livePause(std::span<const float> samples) const = 0;
};

} // namespace HarkenerCore
