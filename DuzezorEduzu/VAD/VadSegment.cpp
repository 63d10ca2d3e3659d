#include "DuzezorEduzu/VAD/VadSegment.h"

#include "platform/sys/NumberCheck.h"

#include <string>

namespace DuzezorEduzu {

namespace {

// Seconds x rate, truncated toward zero; a rate of no samples, or a product past 64 bits (whose
// conversion would be undefined), is refused naming the rate.
int64_t vadSegmentSample(double seconds, int sampleRate, const char *time) {
    const platform::sys::NumberCheck check("VadSegment");
    check.positive(sampleRate, "sampleRate");
    const double samples = seconds * static_cast<double>(sampleRate);
    if (!(samples > -9223372036854775808.0 && samples < 9223372036854775808.0))
        check.refuse("sampleRate", platform::sys::numberText(sampleRate),
                     std::string("a rate whose product with ") + time + " (" +
                         platform::sys::numberText(seconds) + " s) fits 64 bits");
    return static_cast<int64_t>(samples);
}

} // namespace

int64_t VadSegment::startSample(int sampleRate) const {
    return vadSegmentSample(startTime, sampleRate, "startTime");
}

int64_t VadSegment::endSample(int sampleRate) const {
    return vadSegmentSample(endTime, sampleRate, "endTime");
}

int64_t VadSegment::sampleCount(int sampleRate) const {
    const int64_t end = endSample(sampleRate);
    const int64_t start = startSample(sampleRate);
    // Both ends may fit 64 bits while their distance does not.
    int64_t count = 0;
    if (__builtin_sub_overflow(end, start, &count))
        platform::sys::NumberCheck("VadSegment")
            .refuse("endTime", platform::sys::numberText(endTime),
                    "a time whose distance from startTime (" + platform::sys::numberText(startTime) +
                        " s) in samples fits 64 bits");
    return count;
}

} // namespace DuzezorEduzu
