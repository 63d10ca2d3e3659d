#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"

#include <optional>
#include <vector>

namespace DuzezorEduzu {

/// The result of one decoder call.
struct TdtHypothesis {
    /// Sum of the confidences of the emitted (not suppressed) tokens.
    float score = 0.0f;
    std::vector<int> ySequence;
    /// Shares the hidden and cell arrays with the caller's state; the caller's state is authoritative.
    std::optional<TdtDecoderState> decState;
    /// Global encoder frame of each emitted token.
    std::vector<int> timestamps;
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    /// Tokens decided before `emitTokensAfterGlobalFrame`, with their global frames.
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedTimestamps;
    std::optional<int> lastToken;
};

} // namespace DuzezorEduzu
