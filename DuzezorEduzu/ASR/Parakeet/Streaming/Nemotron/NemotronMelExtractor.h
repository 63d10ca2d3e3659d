#pragma once
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <span>

namespace DuzezorEduzu {

// The log-mel front end of the Nemotron recognisers: 16 kHz samples to the encoder's [1, nMels, F]
// "mel" input. Copies share one engine, whose work buffers serve one computation at a time: a
// recogniser that computes two chunks at once keeps two extractors.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    int nMels = 128;
    int hopLength = 160;

    // The standard construction: 16 kHz, `melBins` Slaney bands over 0-8000 Hz, 512-point DFT, hop 160,
    // symmetric 400-point Hann window, pre-emphasis 0.97, log(x + 2^-24), no frame padding.
    static NemotronMelExtractor make(int melBins);

    // Centre-padded frames, F = (L + 112) / 160 + 1, pre-emphasis from a previous sample of 0; band m of
    // frame t at (0, m, t). No samples give [1, nMels, 1] of zeros, without a logarithm.
    std::shared_ptr<platform::coreml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

} // namespace DuzezorEduzu
