#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

/// Turns the decoder's raw tokens (ids, encoder frames, confidences, durations) into what callers see.
/// Pure functions over a vocabulary; the recognition manager calls them with its own.
namespace TokenPostProcessing {

/// The pieces of `tokenIds` joined, word-start markers as spaces, horizontal whitespace trimmed.
/// Ids without a piece are skipped.
std::string convertTokensToText(const Vocabulary &vocabulary, const std::vector<int> &tokenIds);

/// The piece with every word-start marker replaced by one space.
std::string normalizedTimingToken(std::string_view piece);

/// The delay read from TDT_EMISSION_DELAY_FRAMES (1 when missing or not a whole number).
int emissionDelayFrames();

/// One timing per token, sorted by frame, start moved earlier by the emission delay; empty when the
/// timestamp or confidence list does not match the token count.
std::vector<TokenTiming> createTokenTimings(const Vocabulary &vocabulary, const std::vector<int> &tokenIds,
                                            const std::vector<int> &timestamps,
                                            const std::vector<float> &confidences,
                                            const std::vector<int> &tokenDurations);

/// Mean token confidence clamped to 0.1...1.0; 0.1 for empty text; 0.5 (with a warning) when the
/// confidences do not match the token count.
float calculateConfidence(const AppLogger &logger, int tokenCount, bool isEmpty,
                          const std::vector<float> &tokenConfidences);

struct DeduplicationResult {
    std::vector<int> deduped;
    int removedCount = 0;
};

/// Drops from the start of `current` the tokens that `previous` already ended with (or repeated close to
/// its end). Runs shorter than two tokens never count.
DeduplicationResult removeDuplicateTokenSequence(const AppLogger &logger, const std::vector<int> &previous,
                                                 const std::vector<int> &current, int maxOverlap,
                                                 const std::optional<std::vector<int>> &previousTimestamps,
                                                 const std::optional<std::vector<int>> &currentTimestamps,
                                                 int frameTolerance,
                                                 const std::optional<std::set<int>> &punctuationTokens,
                                                 int boundarySearchFrames);

} // namespace TokenPostProcessing
} // namespace DuzezorEduzu
