#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/dsp/Gemm.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace DuzezorEduzu {

namespace {

bool allFiniteV3Source(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path &parametersURL) {
    const nlohmann::json json = nlohmann::json::parse(readFileContents(parametersURL));
    Parameters p;
    p.linearWeights = json.at("linear_weights").get<std::vector<float>>();
    p.linearBias = json.at("linear_bias").get<float>();
    p.realBasis = json.at("real_basis").get<std::vector<float>>();
    p.imagBasis = json.at("imag_basis").get<std::vector<float>>();
    const std::size_t basisSize = static_cast<std::size_t>(bins) * frameLength;
    if (p.linearWeights.size() != harmonics || p.realBasis.size() != basisSize ||
        p.imagBasis.size() != basisSize || !std::isfinite(p.linearBias) ||
        !allFiniteV3Source(p.linearWeights) || !allFiniteV3Source(p.realBasis) ||
        !allFiniteV3Source(p.imagBasis))
        throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
    parameters_ = std::move(p);
}

std::vector<float> KokoroAneV3NativeSource::waveform(std::span<const float> f0) const {
    if (f0.empty() || f0.size() > static_cast<std::size_t>(maxFrames) || !allFiniteV3Source(f0))
        throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const std::size_t frames = f0.size();
    const std::size_t n = frames * upsampling;

    // Where each output sample sits between two frame phases; the same for every harmonic.
    std::vector<uint32_t> lower(n);
    std::vector<uint32_t> upper(n);
    std::vector<float> weight(n);
    const float last = static_cast<float>(frames - 1);
    for (std::size_t k = 0; k < n; ++k) {
        float o = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
        o = std::min(o, last);
        o = std::max(o, 0.0f);
        const auto i = static_cast<uint32_t>(o);
        lower[k] = i;
        upper[k] = std::min(static_cast<uint32_t>(frames - 1), i + 1);
        weight[k] = o - static_cast<float>(i);
    }

    std::vector<float> acc(n, parameters_.linearBias);
    std::vector<float> increment(frames);
    std::vector<float> total(frames);
    std::vector<float> phase(frames);
    for (int h = 1; h <= harmonics; ++h) {
        for (std::size_t j = 0; j < frames; ++j)
            increment[j] = f0[j] * static_cast<float>(h) / 24000.0f;
        // 300 separate additions per frame, frames side by side so the loop vectorises across them.
        std::fill(total.begin(), total.end(), 0.0f);
        for (int step = 0; step < upsampling; ++step)
            for (std::size_t j = 0; j < frames; ++j)
                total[j] += increment[j];
        double running = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            running += static_cast<double>(total[j] / 300.0f);
            phase[j] = static_cast<float>(running) * 6.283185f * 300.0f;
        }
        const float w = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
        for (std::size_t j = 0; j < frames; ++j) {
            const float uv = f0[j] > 10.0f ? 1.0f : 0.0f;
            const float a = (uv * 0.003f + (1.0f - uv) * 0.033333335f) * 0.01f;
            const std::size_t end = (j + 1) * upsampling;
            for (std::size_t k = j * upsampling; k < end; ++k) {
                const float t = weight[k];
                const float s = std::sin((1.0f - t) * phase[lower[k]] + t * phase[upper[k]]);
                acc[k] = acc[k] + w * (a + uv * (s * 0.1f));
            }
        }
    }
    for (float &v : acc)
        v = std::tanh(v);
    return acc;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(std::span<const float> waveform) const {
    if (waveform.empty() || !allFiniteV3Source(waveform))
        throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");
    const std::size_t m = waveform.size();
    const std::size_t columns = m / hop + 1;

    // Edge samples repeated, not mirrored.
    std::vector<float> padded(m + 2 * edgeSamples);
    std::fill_n(padded.begin(), edgeSamples, waveform.front());
    std::copy(waveform.begin(), waveform.end(), padded.begin() + edgeSamples);
    std::fill_n(padded.begin() + static_cast<std::ptrdiff_t>(edgeSamples + m), edgeSamples, waveform.back());

    std::vector<float> frames(static_cast<std::size_t>(frameLength) * columns);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frameLength); ++i)
        for (std::size_t c = 0; c < columns; ++c)
            frames[i * columns + c] = padded[hop * c + i];

    const std::size_t basisSize = static_cast<std::size_t>(bins) * frameLength;
    std::vector<float> basis(2 * basisSize);
    std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
    std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(),
              basis.begin() + static_cast<std::ptrdiff_t>(basisSize));

    const auto cols = static_cast<int64_t>(columns);
    std::vector<float> product(2 * bins * columns);
    platform::dsp::gemm(false, false, 2 * bins, cols, frameLength, 1.0f, basis.data(), frameLength,
                        frames.data(), cols, 0.0f, product.data(), cols);

    std::vector<float> out(2 * bins * columns);
    for (std::size_t v = 0; v < static_cast<std::size_t>(bins); ++v) {
        const float *re = product.data() + v * columns;
        const float *im = product.data() + (bins + v) * columns;
        // The first and last bins are real for a real frame; their imaginary rows are dropped.
        const bool real = v == 0 || v == static_cast<std::size_t>(bins - 1);
        float *magnitude = out.data() + v * columns;
        float *angle = out.data() + (bins + v) * columns;
        for (std::size_t c = 0; c < columns; ++c) {
            const float imaginary = real ? 0.0f : im[c];
            magnitude[c] = std::sqrt(re[c] * re[c] + imaginary * imaginary + 1e-14f);
            angle[c] = std::atan2(imaginary, re[c]);
        }
    }
    return out;
}

} // namespace DuzezorEduzu
