#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h"

#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/dsp/Gemm.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::StyleTTS2GlueOps {

namespace {

void requireGlueSize(const char *operation, std::size_t actual, int64_t rows, int64_t cols) {
    if (rows < 0 || cols < 0)
        throw std::invalid_argument(std::string(operation) + ": negative size " + std::to_string(rows) + " x " +
                                    std::to_string(cols));
    if (static_cast<int64_t>(actual) != rows * cols)
        throw std::invalid_argument(std::string(operation) + ": " + std::to_string(actual) + " values for " +
                                    std::to_string(rows) + " x " + std::to_string(cols));
}

std::string glueShapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

} // namespace

std::vector<int> roundDurations(const platform::coreml::MLMultiArray &logits) {
    const platform::sys::NumberCheck check("duration_predictor", [](const std::string &message) {
        throw StyleTTS2Error::inferenceFailed("duration_predictor", message);
    });
    const std::vector<int64_t> &shape = logits.shape();
    if (shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[B, T, C]", glueShapeText(shape));
    const int64_t tokens = shape[1];
    const int64_t classes = shape[2];
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(tokens));
    for (int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0f;
        // Batch 0 comes first in row-major order, so [0, i, j] is flat index i * C + j.
        for (int64_t j = 0; j < classes; ++j) {
            const float x = static_cast<float>(logits.value(i * classes + j));
            // A NaN would make the sum NaN, and its cast to a frame count undefined.
            if (std::isnan(x))
                check.refuse("duration logit [0, " + std::to_string(i) + ", " + std::to_string(j) + "]",
                             "nan", "a number");
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        durations.push_back(std::max(1, static_cast<int>(std::round(sum))));
    }
    return durations;
}

int totalFrames(std::span<const int> durations) {
    int64_t total = 0;
    for (int d : durations) {
        if (d < 0)
            throw std::invalid_argument("alignment: negative frame count " + std::to_string(d));
        total += d;
    }
    if (total > INT_MAX)
        throw std::invalid_argument("alignment: " + std::to_string(total) + " frames in all");
    return static_cast<int>(total);
}

Alignment buildAlignmentMatrix(std::span<const int> durations) {
    const int total = totalFrames(durations);
    Alignment alignment;
    alignment.totalFrames = total;
    alignment.matrix.assign(durations.size() * static_cast<std::size_t>(total), 0.0f);
    std::size_t start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        float *row = alignment.matrix.data() + i * static_cast<std::size_t>(total);
        std::fill(row + start, row + start + static_cast<std::size_t>(durations[i]), 1.0f);
        start += static_cast<std::size_t>(durations[i]);
    }
    return alignment;
}

std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames) {
    requireGlueSize("matmulAligned features", features.size(), channels, realN);
    requireGlueSize("matmulAligned alignment", alignment.size(), realN, totalFrames);
    std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(totalFrames), 0.0f);
    if (out.empty() || realN == 0)
        return out;
    platform::dsp::gemm(false, false, channels, totalFrames, realN, 1.0f, features.data(), realN, alignment.data(),
                        totalFrames, 0.0f, out.data(), totalFrames);
    return out;
}

std::vector<float> transposeLast2D(std::span<const float> x, int rows, int cols) {
    requireGlueSize("transposeLast2D", x.size(), rows, cols);
    const auto r = static_cast<std::size_t>(rows);
    const auto c = static_cast<std::size_t>(cols);
    std::vector<float> out(x.size());
    for (std::size_t row = 0; row < r; ++row)
        for (std::size_t col = 0; col < c; ++col)
            out[col * r + row] = x[row * c + col];
    return out;
}

std::vector<float> hifiganShift(std::span<const float> x, int channels, int frames) {
    requireGlueSize("hifiganShift", x.size(), channels, frames);
    std::vector<float> out(x.size());
    if (frames == 0)
        return out;
    const auto width = static_cast<std::size_t>(frames);
    for (std::size_t base = 0; base < out.size(); base += width) {
        out[base] = x[base];
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(base),
                  x.begin() + static_cast<std::ptrdiff_t>(base + width - 1),
                  out.begin() + static_cast<std::ptrdiff_t>(base + 1));
    }
    return out;
}

void alignAndShift(std::span<const float> features, int channels, int realN, std::span<const int> durations,
                   std::span<float> out) {
    requireGlueSize("alignAndShift features", features.size(), channels, realN);
    if (durations.size() != static_cast<std::size_t>(realN))
        throw std::invalid_argument("alignAndShift: " + std::to_string(durations.size()) + " durations for " +
                                    std::to_string(realN) + " tokens");
    const int frames = totalFrames(durations);
    requireGlueSize("alignAndShift output", out.size(), channels, frames);
    if (out.empty())
        return;
    if (!std::all_of(features.begin(), features.end(), [](float x) { return std::isfinite(x); })) {
        const auto product = hifiganShift(
            matmulAligned(features, channels, realN, buildAlignmentMatrix(durations).matrix, frames), channels,
            frames);
        std::copy(product.begin(), product.end(), out.begin());
        return;
    }
    // The token each frame shows once shifted: frame f that of frame f - 1, frame 0 its own.
    std::vector<int> token(static_cast<std::size_t>(frames));
    token[0] = static_cast<int>(std::find_if(durations.begin(), durations.end(), [](int d) { return d > 0; }) -
                                durations.begin());
    std::size_t frame = 1;
    for (int i = 0; i < realN && frame < token.size(); ++i)
        for (int k = 0; k < durations[static_cast<std::size_t>(i)] && frame < token.size(); ++k)
            token[frame++] = i;
    const auto width = static_cast<std::size_t>(frames);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
        const float *row = features.data() + c * static_cast<std::size_t>(realN);
        float *target = out.data() + c * width;
        for (std::size_t f = 0; f < width; ++f)
            target[f] = row[token[f]] + 0.0f;
    }
}

BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
    constexpr std::size_t dim = StyleTTS2Constants::styleDim;
    constexpr std::size_t split = StyleTTS2Constants::refSplit;
    if (sPred256.size() != dim || refS256.size() != dim)
        throw std::invalid_argument("blendStyle needs two style vectors of " + std::to_string(dim) +
                                    " values, got " + std::to_string(sPred256.size()) + " and " +
                                    std::to_string(refS256.size()));
    BlendedStyle blended;
    blended.ref128.resize(split);
    blended.s128.resize(dim - split);
    for (std::size_t i = 0; i < split; ++i)
        blended.ref128[i] = sPred256[i] * alpha + (1.0f - alpha) * refS256[i];
    for (std::size_t i = 0; i < dim - split; ++i)
        blended.s128[i] = sPred256[split + i] * beta + (1.0f - beta) * refS256[split + i];
    // A finite weight far outside [0, 1] can still blend past the float range (inf - inf is NaN audio).
    // Worded as the synthesizer's own refusal of the weights, which it makes before any model runs.
    const platform::sys::NumberCheck check("StyleTTS2Synthesizer", [](const std::string &message) {
        throw StyleTTS2Error::inferenceFailed("style", message);
    });
    const auto requireFiniteBlend = [&check](const std::vector<float> &half, float weight, std::string_view name) {
        check.finite(weight, name);
        if (!std::all_of(half.begin(), half.end(), [](float v) { return std::isfinite(v); }))
            check.refuse(name, platform::sys::numberText(weight),
                         "a weight whose blend of the predicted and reference styles stays finite");
    };
    requireFiniteBlend(blended.ref128, alpha, "alpha");
    requireFiniteBlend(blended.s128, beta, "beta");
    return blended;
}

} // namespace DuzezorEduzu::StyleTTS2GlueOps
