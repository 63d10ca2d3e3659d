#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace DuzezorEduzu::PocketTtsSynthesizer {

// What one-shot synthesis returns.
struct SynthesisResult {
    std::vector<uint8_t> audio; // a whole WAV file: 16-bit PCM, mono, 24 kHz, peak-normalised
    std::vector<float> samples; // the same audio before normalisation and conversion
    int frameCount = 0;
    std::optional<int> eosStep;
};

} // namespace DuzezorEduzu::PocketTtsSynthesizer
