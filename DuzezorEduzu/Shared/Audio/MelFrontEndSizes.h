#pragma once
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The one bound on a mel front end's declared sizes: a transform of at most 2^16 points and a filter bank
// of at most 2^22 weights (bands x (nFFT/2 + 1)), far past any model's. Past it a setting only allocates
// (gigabytes for a large band count or transform). Lower bounds are each front end's own.
inline constexpr int melMostFftLength = 1 << 16;
inline constexpr long long melMostFilterbankWeights = 1LL << 22;

// Refuses through `check`, naming the size.
inline void checkMelFrontEndSizes(const platform::sys::NumberCheck &check, int bands, int fftLength,
                                  std::string_view bandsName = "nMels", std::string_view fftName = "nFFT") {
    check.atMost(fftLength, melMostFftLength, fftName);
    const long long bins = std::max(fftLength, 0) / 2 + 1;
    if (static_cast<long long>(bands) * bins > melMostFilterbankWeights)
        check.refuse(bandsName, platform::sys::numberText(bands),
                     "at most " + platform::sys::numberText(melMostFilterbankWeights / bins) + " for " +
                         std::string(fftName) + " " + platform::sys::numberText(fftLength));
}

} // namespace DuzezorEduzu
