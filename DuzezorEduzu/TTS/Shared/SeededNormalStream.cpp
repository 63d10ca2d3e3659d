#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"

#include <bit>
#include <cmath>

namespace DuzezorEduzu {

namespace {
// 6.283185 rounded down to single precision (bits 40C90FDA), one step below the nearest float to 2π;
// the stream is defined with it.
const float normalStreamTwoPi = std::bit_cast<float>(0x40C90FDAu);
} // namespace

void SeededNormalStream::nextPair(float &cosine, float &sineOut) {
    const float u1 = uniform();
    const float u2 = uniform();
    const float rho = std::sqrt(-2.0f * std::log(u1));
    const float theta = u2 * normalStreamTwoPi;
    cosine = rho * std::cos(theta);
    sineOut = rho * std::sin(theta);
}

void SeededNormalStream::fill(float *values, std::size_t count) {
    std::size_t i = 0;
    if (count > 0 && hasSine) {
        values[i++] = next();
    }
    for (; i + 1 < count; i += 2)
        nextPair(values[i], values[i + 1]);
    if (i < count)
        values[i] = next();
}

} // namespace DuzezorEduzu
