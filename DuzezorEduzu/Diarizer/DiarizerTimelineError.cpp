#include "DuzezorEduzu/Diarizer/DiarizerTimelineError.h"

#include <string>

namespace DuzezorEduzu {

namespace {

std::string timelineErrorText(DiarizerTimelineError::Case errorCase, std::size_t count, int numSpeakers) {
    const char *kind =
        errorCase == DiarizerTimelineError::Case::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + kind + " predictions (" + std::to_string(count) +
           ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

} // namespace

DiarizerTimelineError::DiarizerTimelineError(Case errorCase, std::size_t count, int numSpeakers)
    : std::runtime_error(timelineErrorText(errorCase, count, numSpeakers)), case_(errorCase), count_(count),
      numSpeakers_(numSpeakers) {}

} // namespace DuzezorEduzu
