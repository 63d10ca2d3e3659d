#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace DuzezorEduzu::PocketTtsSynthesizer {

// One 80 ms frame of a frame stream.
struct AudioFrame {
    std::vector<float> samples; // 1920 samples at 24 kHz
    int frameIndex = 0;         // step within its chunk, from 0 in every chunk
    int chunkIndex = 0;
    int chunkCount = 0;
    std::optional<int> utteranceIndex; // sessions only: the text piece's index
};

// What one-shot synthesis returns.
struct SynthesisResult {
    std::vector<uint8_t> audio; // a whole WAV file: 16-bit PCM, mono, 24 kHz, peak-normalised
    std::vector<float> samples; // the same audio before normalisation and conversion
    int frameCount = 0;
    std::optional<int> eosStep;
};

} // namespace DuzezorEduzu::PocketTtsSynthesizer
