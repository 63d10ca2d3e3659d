#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// What a recogniser needs of a vocabulary session: one rescoring of a stretch of text against its audio.
// Recognisers hold this rather than the session, so other rescorers can stand in for it.
class TranscriptRescoring {
public:
    virtual ~TranscriptRescoring() = default;
    // Token times are seconds from the first of `audioSamples` (16 kHz). Nothing when nothing was
    // rescored. Never throws.
    virtual std::optional<VocabularyRescorer::RescoreOutput>
    rescore(const std::string &text, const std::vector<TokenTiming> &tokenTimings,
            std::span<const float> audioSamples) const = 0;
};

} // namespace DuzezorEduzu
