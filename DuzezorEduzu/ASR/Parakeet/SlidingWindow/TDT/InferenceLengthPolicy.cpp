#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"

#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

std::string InferenceLengthPolicy::description() const {
    std::string text;
    auto add = [&](int option, const char *name) {
        if (!contains(option))
            return;
        if (!text.empty())
            text += '+';
        text += name;
    };
    add(encoderFull, "encoderFull");
    add(preprocessorFull, "preprocessorFull");
    add(trimmedTail, "trimmedTail");
    return text.empty() ? "actual" : text;
}

const std::vector<InferenceLengthPolicy> &emptyDecodeRecoveryPolicies() {
    using P = InferenceLengthPolicy;
    static const std::vector<P> policies{
        P(P::encoderFull),
        P(P::preprocessorFull),
        P(P::trimmedTail),
        P(P::encoderFull | P::trimmedTail),
        P(P::preprocessorFull | P::trimmedTail),
    };
    return policies;
}

int frameAlignedLength(long long n, bool allowAlignment) {
    // The model takes the length as a 32-bit integer.
    if (n < 0 || n > std::numeric_limits<int>::max())
        throw std::out_of_range("frameAlignedLength: sampleCount is " + std::to_string(n) +
                                "; it must be from 0 to " + std::to_string(std::numeric_limits<int>::max()));
    const long long frame = ASRConstants::samplesPerEncoderFrame;
    const long long aligned = (n + frame - 1) / frame * frame;
    if (allowAlignment && n % frame != 0 && aligned <= ASRConstants::maxModelSamples)
        return static_cast<int>(aligned);
    return static_cast<int>(n);
}

FrameAlignedAudio frameAlignedAudio(std::span<const float> samples, bool allowAlignment) {
    const int length = frameAlignedLength(static_cast<long long>(samples.size()), allowAlignment);
    FrameAlignedAudio result{std::vector<float>(samples.begin(), samples.end()), length};
    result.samples.resize(static_cast<size_t>(length), 0.0f);
    return result;
}

int trimmedTailLength(int validLength) {
    const long long frame = ASRConstants::samplesPerEncoderFrame;
    const long long kept =
        std::max<long long>(static_cast<long long>(validLength) - 3200, minimumRecoverySamples);
    return static_cast<int>(kept / frame * frame);
}

bool shouldRecoverEmptyDecode(std::span<const float> samples, int actualLength) {
    const long long m = std::min<long long>(static_cast<long long>(samples.size()), actualLength);
    if (m < minimumRecoverySamples)
        return false;
    double sum = 0.0;
    for (long long i = 0; i < m; ++i) {
        const float square = samples[static_cast<size_t>(i)] * samples[static_cast<size_t>(i)];
        sum += static_cast<double>(square);
    }
    const double rms = std::sqrt(sum / static_cast<double>(m));
    return rms >= static_cast<double>(0.003f);
}

bool recoveryIsCredible(const std::vector<int> &tokens, const std::vector<float> &tokenConfidences) {
    if (tokens.size() < 2 || tokenConfidences.empty())
        return false;
    float sum = 0.0f;
    for (float c : tokenConfidences)
        sum += c;
    const float mean = sum / static_cast<float>(tokenConfidences.size());
    return mean >= 0.7f;
}

} // namespace DuzezorEduzu
