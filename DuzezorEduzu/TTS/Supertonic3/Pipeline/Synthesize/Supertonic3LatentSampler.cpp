#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"

#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace DuzezorEduzu::Supertonic3LatentSampler {

namespace {

// A duration of no samples (0 or below) gives no frame. The caller keeps duration x sampleRate below 2^31.
int supertonic3Frames(float duration, int sampleRate, int chunk) {
    const float samples = duration * static_cast<float>(sampleRate);
    const int wavLen = samples > 0.0f ? static_cast<int>(samples) : 0;
    return static_cast<int>((static_cast<long long>(wavLen) + chunk - 1) / chunk);
}

} // namespace

Dims latentDims(const std::vector<float> &durations, int sampleRate, int baseChunkSize, int chunkCompress,
                int latentDim) {
    // The sizes come from the model folder's tts.json: their products must fit the ints they are used as.
    const platform::sys::NumberCheck check("Supertonic3LatentSampler", [](const std::string &message) {
        throw Supertonic3Error::inferenceFailed("vector_estimator", message);
    });
    check.positive(sampleRate, "sampleRate");
    check.positive(baseChunkSize, "baseChunkSize");
    check.positive(chunkCompress, "chunkCompress");
    check.positive(latentDim, "latentDim");
    int chunk = 0;
    int channels = 0;
    if (!platform::sys::productFits(baseChunkSize, chunkCompress, chunk))
        check.refuse("baseChunkSize x chunkCompress", platform::sys::numberText(int64_t{baseChunkSize} * chunkCompress),
                     "at most " + std::to_string(INT_MAX));
    if (!platform::sys::productFits(chunkCompress, latentDim, channels))
        check.refuse("chunkCompress x latentDim", platform::sys::numberText(int64_t{chunkCompress} * latentDim),
                     "at most " + std::to_string(INT_MAX));
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    // In the float the samples are counted in; a longest duration x sampleRate past int has no length.
    const float samples = longest * static_cast<float>(sampleRate);
    if (!(samples < 0x1.0p31f))
        check.refuse("the longest duration x sampleRate", platform::sys::numberText(samples),
                     "below " + std::to_string(INT_MAX));
    // A longest duration below 0 has no samples: no length rather than a negative one.
    const int wavLen = samples > 0.0f ? static_cast<int>(samples) : 0;
    Dims dims;
    dims.length = wavLen == 0 ? 0 : supertonic3Frames(longest, sampleRate, chunk);
    dims.channels = channels;
    dims.bsz = static_cast<int>(durations.size());
    return dims;
}

Latent sampleNoisyLatent(const std::vector<float> &durations, int sampleRate, int baseChunkSize,
                         int chunkCompress, int latentDim, const UniformSource &rng) {
    Latent latent;
    latent.dims = latentDims(durations, sampleRate, baseChunkSize, chunkCompress, latentDim);
    const int chunk = baseChunkSize * chunkCompress;
    const auto length = static_cast<std::size_t>(latent.dims.length);
    const auto channels = static_cast<std::size_t>(latent.dims.channels);

    latent.noisyLatent.resize(static_cast<std::size_t>(latent.dims.bsz) * channels * length);
    for (float &value : latent.noisyLatent) {
        float u1 = rng();
        const float u2 = rng();
        if (u1 <= 1e-4f)
            u1 = 1e-4f;
        value = std::cos(u2 * 6.283185f) * std::sqrt(-2.0f * std::log(u1));
    }

    std::vector<int> lengths;
    lengths.reserve(durations.size());
    for (const float duration : durations)
        lengths.push_back(supertonic3Frames(duration, sampleRate, chunk));
    latent.latentMask = mask(lengths, latent.dims.length);

    for (std::size_t b = 0; b < lengths.size(); ++b) {
        const auto own = std::min(static_cast<std::size_t>(std::max(lengths[b], 0)), length);
        for (std::size_t c = 0; c < channels; ++c) {
            float *row = latent.noisyLatent.data() + (b * channels + c) * length;
            std::fill(row + own, row + length, 0.0f);
        }
    }
    return latent;
}

std::vector<float> mask(const std::vector<int> &lengths, int maxLen) {
    // A width near INT_MAX would size gigabytes of mask; frames and characters stay far below.
    platform::sys::NumberCheck("Supertonic3LatentSampler.mask").atMost(maxLen, 1 << 24, "maxLen");
    const auto width = static_cast<std::size_t>(std::max(maxLen, 0));
    std::vector<float> out(lengths.size() * width, 0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b)
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(b * width),
                    std::min(static_cast<std::size_t>(std::max(lengths[b], 0)), width), 1.0f);
    return out;
}

} // namespace DuzezorEduzu::Supertonic3LatentSampler
