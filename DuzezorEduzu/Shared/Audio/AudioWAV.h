#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace DuzezorEduzu::AudioWAV {

// A rate or sample count the 32-bit WAV header cannot describe.
class AudioWAVError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A complete mono 16-bit PCM WAV file image (44-byte header, then the samples).
// With `normalize`, samples are first divided by the largest magnitude when it is above 0.
std::vector<uint8_t> data(const std::vector<float> &samples, double sampleRate, bool normalize);

} // namespace DuzezorEduzu::AudioWAV
