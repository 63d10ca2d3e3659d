#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// One labelled span for scoring; a span with end <= start holds no speech.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;

    friend bool operator==(const DERSpeakerSegment &, const DERSpeakerSegment &) = default;
};

// Seconds of error by kind, the error rate over the reference speech, and which reference speaker
// each hypothesis speaker was matched to.
struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;
};

// The diarization error rate of a hypothesis against a reference, measured on frames of `frameStep`
// seconds; frames within collar / 2 of a reference boundary are not scored.
namespace DiarizationDER {

// Throws std::invalid_argument for a frameStep that is not a finite number above zero, a negative or
// NaN collar, and span ends whose frame numbers leave the 64-bit range.
DERResult compute(const std::vector<DERSpeakerSegment> &ref, const std::vector<DERSpeakerSegment> &hyp,
                  double frameStep, double collar);

} // namespace DiarizationDER

} // namespace DuzezorEduzu

template <> struct std::hash<DuzezorEduzu::DERSpeakerSegment> {
    std::size_t operator()(const DuzezorEduzu::DERSpeakerSegment &segment) const noexcept;
};
