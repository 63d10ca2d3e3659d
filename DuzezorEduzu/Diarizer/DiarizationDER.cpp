#include "DuzezorEduzu/Diarizer/DiarizationDER.h"

#include "DuzezorEduzu/Diarizer/HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace DuzezorEduzu {

namespace {

// Frame numbers stay below this bound, so a frame count of one more still fits in 64 bits.
// The grid holds a flag per frame and speaker side: 2^28 frames (three days at 1 ms) bounds it, where
// the 64-bit range alone would let a tiny frame step ask for exabytes.
constexpr double derFrameLimit = 268435456.0;

// A frame position computed in double, clamped into [low, high] before it becomes an integer.
std::int64_t derClampedFrame(double frame, std::int64_t low, std::int64_t high) {
    if (!(frame > static_cast<double>(low)))
        return low;
    if (!(frame < static_cast<double>(high)))
        return high;
    return static_cast<std::int64_t>(frame);
}

// Labels in order of first appearance, and each segment's speaker index.
struct DERSpeakerIndex {
    std::vector<std::string> labels;
    std::vector<std::size_t> ofSegment;

    explicit DERSpeakerIndex(const std::vector<DERSpeakerSegment> &segments) {
        std::unordered_map<std::string, std::size_t> known;
        for (const auto &segment : segments) {
            const auto [it, added] = known.try_emplace(segment.speaker, labels.size());
            if (added)
                labels.push_back(segment.speaker);
            ofSegment.push_back(it->second);
        }
    }
};

// Frame-major activity: entry f * speakers + s is true while speaker s talks in frame f.
std::vector<char> derActivity(const std::vector<DERSpeakerSegment> &segments, const DERSpeakerIndex &index,
                              std::int64_t numFrames, double frameStep) {
    const std::size_t speakers = index.labels.size();
    // The table's size must not wrap around before the allocation gets to refuse it.
    if (speakers > 0 && static_cast<std::size_t>(numFrames) > std::vector<char>().max_size() / speakers)
        throw std::length_error("DiarizationDER: frame grid too large");
    std::vector<char> active(static_cast<std::size_t>(numFrames) * speakers, 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto &segment = segments[i];
        if (!(segment.start < segment.end))
            continue;
        // A frame is active when its start time rounds into the span, halves rounding down.
        const std::int64_t first = derClampedFrame(std::ceil(segment.start / frameStep - 0.5), 0, numFrames);
        const std::int64_t last = derClampedFrame(std::ceil(segment.end / frameStep - 0.5), 0, numFrames);
        for (std::int64_t f = first; f < last; ++f)
            active[static_cast<std::size_t>(f) * speakers + index.ofSegment[i]] = 1;
    }
    return active;
}

// True where a frame is scored: frames within collar / 2 of a reference boundary are left out.
std::vector<char> derCollarMask(const std::vector<DERSpeakerSegment> &ref, std::int64_t numFrames,
                                double frameStep, double collar) {
    std::vector<char> scored(static_cast<std::size_t>(numFrames), 1);
    if (collar <= 0)
        return scored;
    for (const auto &segment : ref) {
        if (!(segment.start < segment.end))
            continue;
        for (double boundary : {segment.start, segment.end}) {
            const std::int64_t first =
                derClampedFrame(std::floor((boundary - collar / 2) / frameStep), 0, numFrames);
            const std::int64_t last =
                derClampedFrame(std::ceil((boundary + collar / 2) / frameStep), 0, numFrames);
            for (std::int64_t f = first; f < last; ++f)
                scored[static_cast<std::size_t>(f)] = 0;
        }
    }
    return scored;
}

void derRequireFrameRange(const std::vector<DERSpeakerSegment> &segments, double frameStep,
                          const char *argument) {
    for (const auto &segment : segments)
        if (segment.end / frameStep >= derFrameLimit)
            throw std::invalid_argument(std::string("DiarizationDER: ") + argument +
                                        " holds a span end too large for the frame grid: end / frameStep "
                                        "must stay below 2^28 frames");
}

} // namespace

namespace DiarizationDER {

DERResult compute(const std::vector<DERSpeakerSegment> &ref, const std::vector<DERSpeakerSegment> &hyp,
                  double frameStep, double collar) {
    // An infinite frame would score every span as 0 x inf seconds: NaN totals.
    if (!(frameStep > 0) || std::isinf(frameStep))
        throw std::invalid_argument("DiarizationDER: frameStep must be a finite number above zero");
    if (!(collar >= 0))
        throw std::invalid_argument("DiarizationDER: collar must not be negative or NaN");
    derRequireFrameRange(ref, frameStep, "ref");
    derRequireFrameRange(hyp, frameStep, "hyp");

    const DERSpeakerIndex refIndex(ref), hypIndex(hyp);
    double maxEnd = 0;
    for (const auto *side : {&ref, &hyp})
        for (const auto &segment : *side)
            maxEnd = std::max(maxEnd, segment.end); // a NaN end leaves the maximum alone
    const std::int64_t numFrames = derClampedFrame(std::ceil(maxEnd / frameStep), 0, INT64_MAX - 1) + 1;

    DERResult result;
    const std::size_t R = refIndex.labels.size(), H = hypIndex.labels.size();
    if (R == 0 && H == 0)
        return result;

    const std::vector<char> refActive = derActivity(ref, refIndex, numFrames, frameStep);
    const std::vector<char> hypActive = derActivity(hyp, hypIndex, numFrames, frameStep);
    const auto frames = static_cast<std::size_t>(numFrames);

    std::vector<std::int64_t> count(H * R, 0);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t h = 0; h < H; ++h)
            if (hypActive[f * H + h])
                for (std::size_t r = 0; r < R; ++r)
                    if (refActive[f * R + r])
                        ++count[h * R + r];

    // Best one-to-one mapping of hypothesis to reference speakers by overlapping frames.
    const std::size_t size = std::max(H, R);
    const std::int64_t maxCount = count.empty() ? 0 : *std::max_element(count.begin(), count.end());
    std::vector<std::int64_t> cost(size * size, maxCount);
    for (std::size_t h = 0; h < H; ++h)
        for (std::size_t r = 0; r < R; ++r)
            cost[h * size + r] = maxCount - count[h * R + r];
    const std::vector<int> solved = HungarianAssignment::solve(cost, static_cast<int>(size));
    std::vector<int> mapped(H, -1);
    for (std::size_t h = 0; h < H; ++h) {
        const int r = solved[h];
        if (r >= 0 && static_cast<std::size_t>(r) < R && count[h * R + static_cast<std::size_t>(r)] > 0)
            mapped[h] = r;
    }

    const std::vector<char> scored = derCollarMask(ref, numFrames, frameStep, collar);
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, totalRef = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f])
            continue;
        std::int64_t nRef = 0, nHyp = 0, correct = 0;
        for (std::size_t r = 0; r < R; ++r)
            nRef += refActive[f * R + r];
        for (std::size_t h = 0; h < H; ++h) {
            if (!hypActive[f * H + h])
                continue;
            ++nHyp;
            if (mapped[h] >= 0 && refActive[f * R + static_cast<std::size_t>(mapped[h])])
                ++correct;
        }
        miss += std::max<std::int64_t>(nRef - nHyp, 0);
        falseAlarm += std::max<std::int64_t>(nHyp - nRef, 0);
        confusion += std::min(nRef, nHyp) - correct;
        totalRef += nRef;
    }

    result.confusion = static_cast<double>(confusion) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.miss = static_cast<double>(miss) * frameStep;
    result.totalRefSpeech = static_cast<double>(totalRef) * frameStep;
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                     : 0;
    for (std::size_t h = 0; h < H; ++h)
        if (mapped[h] >= 0)
            result.mapping[hypIndex.labels[h]] = refIndex.labels[static_cast<std::size_t>(mapped[h])];
    return result;
}

} // namespace DiarizationDER

} // namespace DuzezorEduzu

std::size_t std::hash<DuzezorEduzu::DERSpeakerSegment>::operator()(
    const DuzezorEduzu::DERSpeakerSegment &segment) const noexcept {
    std::size_t seed = std::hash<std::string>{}(segment.speaker);
    for (double value : {segment.start, segment.end})
        seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}
