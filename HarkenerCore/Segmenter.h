#pragma once
#include "HarkenerCore/SampleRange.h"

#include <span>
#include <vector>

// Cutting without a voice detector: at the middle of the longest quiet stretch.
namespace HarkenerCore::Segmenter {

// Ranges that cover the samples end to end; each but the last is between minSeconds and maxSeconds
// long. maxSeconds must exceed minSeconds by at least one 20 ms frame.
std::vector<SampleRange> pieces(std::span<const float> samples, int sampleRate, double maxSeconds,
                                double minSeconds);

// Throws std::invalid_argument, naming the values, unless minSeconds comes to at least one sample
// and maxSeconds to at least as many: a cut at the piece's own start would never end the loop.
void requireCutLengths(int sampleRate, double maxSeconds, double minSeconds);

} // namespace HarkenerCore::Segmenter
