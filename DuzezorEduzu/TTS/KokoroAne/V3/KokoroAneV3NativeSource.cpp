#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/Gemm.h"
#include "platform/sys/NumberCheck.h"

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

    // Frame phases of every harmonic, phases[(h - 1) * frames + j].
    std::vector<float> phases(harmonics * frames);
    std::vector<float> increment(frames);
    std::vector<float> total(frames);
    for (int h = 1; h <= harmonics; ++h) {
        for (std::size_t j = 0; j < frames; ++j)
            increment[j] = f0[j] * static_cast<float>(h) / 24000.0f;
        // 300 separate additions per frame, frames side by side so the loop vectorises across them.
        std::fill(total.begin(), total.end(), 0.0f);
        for (int step = 0; step < upsampling; ++step)
            for (std::size_t j = 0; j < frames; ++j)
                total[j] += increment[j];
        float *phase = phases.data() + static_cast<std::size_t>(h - 1) * frames;
        double running = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            running += static_cast<double>(total[j] / 300.0f);
            phase[j] = static_cast<float>(running) * 6.283185f * 300.0f;
        }
    }

    // A finite F0 near the float limit overflows its phases, and their sines are NaN: refused here,
    // naming the pitch, before it becomes a waveform the next step would blame.
    if (!allFiniteV3Source(phases)) {
        const auto worst = std::max_element(f0.begin(), f0.end(),
                                            [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        platform::sys::NumberCheck(
            "KokoroAneV3NativeSource",
            [](const std::string &message) { throw KokoroAneV3Error::invalidInput(message); })
            .refuse("F0 of frame " + std::to_string(worst - f0.begin()), platform::sys::numberText(*worst),
                    "small enough in magnitude for its harmonic phases to stay finite");
    }

    // Each sample adds its harmonics in order on its own, so splitting the frames over threads
    // changes nothing in the result.
    std::vector<float> out(n);
    const float last = static_cast<float>(frames - 1);
    const auto framesBody = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            const float uv = f0[j] > 10.0f ? 1.0f : 0.0f;
            const float a = (uv * 0.003f + (1.0f - uv) * 0.033333335f) * 0.01f;
            for (std::size_t k = j * upsampling; k < (j + 1) * upsampling; ++k) {
                float o = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
                o = std::min(o, last);
                o = std::max(o, 0.0f);
                const auto i = static_cast<std::size_t>(o);
                const std::size_t i1 = std::min(frames - 1, i + 1);
                const float t = o - static_cast<float>(i);
                float acc = parameters_.linearBias;
                for (int h = 0; h < harmonics; ++h) {
                    const float *phase = phases.data() + static_cast<std::size_t>(h) * frames;
                    const float s = std::sin((1.0f - t) * phase[i] + t * phase[i1]);
                    acc =
                        acc + parameters_.linearWeights[static_cast<std::size_t>(h)] * (a + uv * (s * 0.1f));
                }
                out[k] = std::tanh(acc);
            }
        }
    };
    const int64_t chunk = 16;
    const auto chunks = static_cast<int64_t>((frames + chunk - 1) / chunk);
    // A sine with its range reduction costs some tens of multiply-adds.
    const platform::dsp::ComputeThreads::Claim claim(static_cast<int64_t>(n) * harmonics * 64);
    platform::dsp::ComputeThreads::run(claim.threads(), chunks, [&](int64_t part) {
        const auto from = static_cast<std::size_t>(part * chunk);
        framesBody(from, std::min(frames, from + static_cast<std::size_t>(chunk)));
    });
    return out;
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
    const auto binsBody = [&](std::size_t from, std::size_t to) {
        for (std::size_t v = 0; v < static_cast<std::size_t>(bins); ++v) {
            const float *re = product.data() + v * columns;
            const float *im = product.data() + (bins + v) * columns;
            // The first and last bins are real for a real frame; their imaginary rows are dropped.
            const bool real = v == 0 || v == static_cast<std::size_t>(bins - 1);
            float *magnitude = out.data() + v * columns;
            float *angle = out.data() + (bins + v) * columns;
            for (std::size_t c = from; c < to; ++c) {
                const float imaginary = real ? 0.0f : im[c];
                // Squared in double: a bin past about 1.8e19 would overflow a float square.
                const double power = static_cast<double>(re[c]) * re[c] +
                                     static_cast<double>(imaginary) * imaginary + static_cast<double>(1e-14f);
                magnitude[c] = static_cast<float>(std::sqrt(power));
                angle[c] = std::atan2(imaginary, re[c]);
            }
        }
    };
    const int64_t chunk = 2048;
    const auto chunks = static_cast<int64_t>((columns + chunk - 1) / chunk);
    const platform::dsp::ComputeThreads::Claim claim(cols * bins * 64);
    platform::dsp::ComputeThreads::run(claim.threads(), chunks, [&](int64_t part) {
        const auto from = static_cast<std::size_t>(part * chunk);
        binsBody(from, std::min(columns, from + static_cast<std::size_t>(chunk)));
    });
    // Samples near the float limit overflow the frames' product or its magnitude: refused here, naming
    // the waveform, before a spectrum of infinities reaches the source generator.
    if (!allFiniteV3Source(out)) {
        const auto worst = std::max_element(waveform.begin(), waveform.end(),
                                            [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        platform::sys::NumberCheck(
            "KokoroAneV3NativeSource",
            [](const std::string &message) { throw KokoroAneV3Error::invalidInput(message); })
            .refuse("waveform sample " + std::to_string(worst - waveform.begin()), platform::sys::numberText(*worst),
                    "small enough in magnitude for its spectrum to stay finite");
    }
    return out;
}

} // namespace DuzezorEduzu
