#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "platform/sys/NumberCheck.h"

#include <cmath>

namespace DuzezorEduzu::ASRConstants {

const std::set<std::string> &sentenceFinalPunctuation() {
    static const std::set<std::string> marks{".", "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81"};
    return marks;
}

std::int64_t calculateEncoderFrames(std::int64_t samples) {
    // A count below 0 covers nothing; a negative frame count would size or index backwards. Whole
    // numbers keep the ceiling exact past 2^53.
    platform::sys::NumberCheck("calculateEncoderFrames").atLeast<std::int64_t>(samples, 0, "samples");
    return samples / 1280 + (samples % 1280 != 0 ? 1 : 0);
}

std::int64_t minimumRequiredSamples(std::int64_t forSampleRate) {
    platform::sys::NumberCheck("minimumRequiredSamples").atLeast<std::int64_t>(forSampleRate, 0, "forSampleRate");
    return static_cast<std::int64_t>(static_cast<double>(forSampleRate) * minimumAudioDurationSeconds);
}

std::set<int> punctuationTokenIds(const Vocabulary &in) {
    const auto &marks = sentenceFinalPunctuation();
    std::set<int> ids;
    for (const auto &[id, piece] : in) {
        std::string_view rest = piece;
        if (rest.starts_with(sentencePieceWordBoundary)) {
            rest.remove_prefix(sentencePieceWordBoundary.size());
        } else if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        if (marks.contains(std::string(rest))) {
            ids.insert(id);
        }
    }
    return ids;
}

} // namespace DuzezorEduzu::ASRConstants
