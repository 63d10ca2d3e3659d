#pragma once
#include "HarkenerCore/Transcript.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harkener {

// One transcribed piece of a live meeting; positions are samples at 16 kHz.
struct LivePiece {
    int64_t start = 0;
    int64_t count = 0;
    HarkenerCore::TimedTranscript result;
};

// The live-meeting transcription loop over a growing WAV file. Operations block the caller;
// failures throw std::exception with the description.
class MeetingLive {
public:
    struct Result {
        std::string text;
        double seconds = 0;
        std::vector<LivePiece> pieces;
    };
    virtual ~MeetingLive() = default;
    virtual void start() = 0;
    virtual Result finish() = 0;
    virtual void cancel() = 0;
    virtual std::vector<int64_t> ticks() = 0;
    virtual std::vector<int64_t> cuts() = 0;
};

} // namespace harkener
