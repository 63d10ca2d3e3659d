#pragma once
#include <filesystem>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// The harmonic excitation of the V3 vocoder and its short-time spectrum, computed with plain
// arithmetic. Immutable: safe to share between threads.
class KokoroAneV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights; // 9: weight of harmonic h at h - 1
        float linearBias = 0;
        std::vector<float> realBasis; // 11 rows of 20, row-major
        std::vector<float> imagBasis; // 11 rows of 20, row-major
    };

    static constexpr int sampleRate = 24000;
    static constexpr int upsampling = 300;
    static constexpr int harmonics = 9;
    static constexpr int maxFrames = 4000;
    static constexpr int frameLength = 20;
    static constexpr int hop = 5;
    static constexpr int edgeSamples = 10;
    static constexpr int bins = 11;

    // Reads "native-source.json". File and JSON errors pass through; wrong lengths or a
    // non-finite number give invalidInput "Invalid native source parameters".
    explicit KokoroAneV3NativeSource(const std::filesystem::path &parametersURL);

    const Parameters &parameters() const { return parameters_; }

    // 300 samples in [-1, 1] per F0 value (hertz); 1...4000 finite values.
    std::vector<float> waveform(std::span<const float> f0) const;
    // 22 rows (11 magnitudes, 11 phases) of count / 5 + 1 columns, row-major. Samples so far out that
    // the spectrum would not be finite are refused as invalidInput naming the largest.
    std::vector<float> spectrum(std::span<const float> waveform) const;

private:
    Parameters parameters_;
};

} // namespace DuzezorEduzu
