#include "DuzezorEduzu/ASR/Paraformer/ParaformerCif.h"

#include "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"

#include <stdexcept>

namespace DuzezorEduzu::ParaformerCif {

FiredTokens integrateAndFireWithFireFrames(const std::vector<std::vector<float>> &encRows,
                                           const std::vector<float> &alphas) {
    const std::size_t frames = encRows.size();
    if (alphas.size() < frames)
        throw std::invalid_argument("integrate-and-fire needs one weight per frame");
    const std::size_t width =
        encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    const std::vector<float> tailFrame(width, 0.0f);

    FiredTokens fired;
    float accumulated = 0.0f;
    std::vector<float> integrated(width, 0.0f);
    for (std::size_t i = 0; i <= frames; ++i) {
        const bool tail = i == frames;
        const float a = tail ? ParaformerConfig::cifTailThreshold : alphas[i];
        const std::vector<float> &frame = tail ? tailFrame : encRows[i];
        if (frame.size() < width)
            throw std::invalid_argument("integrate-and-fire frames must share one width");
        accumulated += a;
        if (accumulated < ParaformerConfig::cifThreshold) {
            for (std::size_t j = 0; j < width; ++j)
                integrated[j] += a * frame[j];
            continue;
        }
        accumulated -= ParaformerConfig::cifThreshold;
        const float cur = a - accumulated;
        for (std::size_t j = 0; j < width; ++j)
            integrated[j] += cur * frame[j];
        fired.embeds.push_back(integrated);
        fired.fireFrames.push_back(static_cast<int>(i));
        const float rest = a - cur;
        for (std::size_t j = 0; j < width; ++j)
            integrated[j] = rest * frame[j];
    }
    return fired;
}

} // namespace DuzezorEduzu::ParaformerCif
