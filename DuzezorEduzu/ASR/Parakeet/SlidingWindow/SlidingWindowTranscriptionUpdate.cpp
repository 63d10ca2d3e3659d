#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"

namespace DuzezorEduzu {

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const TokenTiming &timing : tokenTimings)
        texts.push_back(timing.token);
    return texts;
}

} // namespace DuzezorEduzu
