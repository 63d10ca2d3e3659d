#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {
constexpr int nemotronFftLength = 512;
}

NemotronMelExtractor NemotronMelExtractor::make(int melBins) {
    const platform::sys::NumberCheck check("NemotronMelExtractor");
    check.positive(melBins, "melBins");
    checkMelFrontEndSizes(check, melBins, nemotronFftLength, "melBins");
    NemotronMelExtractor extractor;
    extractor.mel = std::make_shared<AudioMelSpectrogram>(16000, melBins, nemotronFftLength, 160, 400, 0.97f, 1,
                                                          5.9604645e-08f, // 2^-24
                                                          AudioMelSpectrogram::LogFloorMode::additive, false);
    extractor.nMels = melBins;
    extractor.hopLength = 160;
    return extractor;
}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const std::int64_t bands = nMels;
    if (samples.empty())
        return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, 1},
                                              MLMultiArrayDataType::Float32);
    // Frame-major rows, in a buffer of this thread's own that the next chunk reuses.
    thread_local std::vector<float> flat;
    mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt, flat);
    const std::int64_t frames = std::max<std::int64_t>(static_cast<std::int64_t>(flat.size()) / bands, 1);
    thread_local std::shared_ptr<MLMultiArray> kept; // every element is written below
    auto result = StreamingArrayOps::reuseOrMake(kept, {1, bands, frames});
    float *out = result->dataPointer<float>();
    // The engine writes frame-major rows of `bands`; the encoder reads band-major rows of `frames`.
    const float *in = flat.data();
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t m = 0; m < bands; ++m)
            out[m * frames + t] = in[t * bands + m];
    if (flat.capacity() > (std::size_t{1} << 18))
        std::vector<float>().swap(flat); // a chunk's worth is kept, not a whole file's
    return result;
}

} // namespace DuzezorEduzu
