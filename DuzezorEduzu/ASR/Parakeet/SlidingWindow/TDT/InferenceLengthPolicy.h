#pragma once

#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

/// Which lengths one inference pass declares to the models. The empty set is the normal pass.
struct InferenceLengthPolicy {
    int rawValue = 0;

    /// The encoder is told that the whole mel input is valid (no effect with a fused model set).
    static constexpr int encoderFull = 1;
    /// The preprocessor is told that the whole sample array is valid.
    static constexpr int preprocessorFull = 2;
    /// The valid length is cut back by 0.2 s to a whole encoder frame (at least 2 s); the cut samples are
    /// zeroed.
    static constexpr int trimmedTail = 4;

    constexpr InferenceLengthPolicy() = default;
    constexpr explicit InferenceLengthPolicy(int raw) : rawValue(raw) {}

    constexpr bool contains(int option) const { return (rawValue & option) == option; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    bool operator==(const InferenceLengthPolicy &) const = default;

    /// The option names joined by "+" ("actual" for the empty set).
    std::string description() const;
};

/// The policies an empty decode is retried with, in order.
const std::vector<InferenceLengthPolicy> &emptyDecodeRecoveryPolicies();

/// Shortest audio worth a recovery; also the floor of the trimmed tail.
inline constexpr int minimumRecoverySamples = 32000;

struct FrameAlignedAudio {
    std::vector<float> samples;
    int frameAlignedLength = 0;
};

/// The length `frameAlignedAudio` gives `sampleCount` samples; std::out_of_range naming `sampleCount` when
/// it is negative or past a 32-bit integer.
int frameAlignedLength(long long sampleCount, bool allowAlignment);

/// Pads the samples with zeros to the next whole encoder frame when allowed and the result stays
/// within one model window; otherwise returns them unchanged.
FrameAlignedAudio frameAlignedAudio(std::span<const float> samples, bool allowAlignment);

/// The valid length of a trimmed-tail pass: (L - 0.2 s, at least 2 s) rounded down to a whole frame.
int trimmedTailLength(int validLength);

/// True when at least 2 s of the valid audio hold sound (root-mean-square level 0.003 or more).
bool shouldRecoverEmptyDecode(std::span<const float> samples, int actualLength);

/// True when a retried decode has at least two tokens of mean confidence 0.7 or more.
bool recoveryIsCredible(const std::vector<int> &tokens, const std::vector<float> &tokenConfidences);

} // namespace DuzezorEduzu
