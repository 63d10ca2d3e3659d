#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace DuzezorEduzu::ChatterboxSampling {

namespace {

std::string samplingSettingText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

} // namespace

void requireFinite(const std::string &name, float value) {
    if (!std::isfinite(value))
        throw ChatterboxError::processingFailed(name + " " + samplingSettingText(value) +
                                                " is not a finite number");
}

void requirePenalty(float repetitionPenalty) {
    requireFinite("repetitionPenalty", repetitionPenalty);
    if (!(repetitionPenalty > 0))
        throw ChatterboxError::processingFailed("repetitionPenalty " +
                                                samplingSettingText(repetitionPenalty) + " is not above 0");
}

void requireMinP(float minP) {
    requireFinite("minP", minP);
    if (minP > 1)
        throw ChatterboxError::processingFailed("minP " + samplingSettingText(minP) + " is above 1");
}

std::vector<int> distinctIds(std::span<const int> generated, std::size_t logitCount) {
    std::vector<int> ids;
    ids.reserve(generated.size());
    for (const int id : generated)
        if (id >= 0 && static_cast<std::size_t>(id) < logitCount)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

int drawIndex(std::span<const float> weights, float r) {
    int lastPositive = -1;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0))
            continue;
        lastPositive = static_cast<int>(i);
        r -= weights[i];
        if (r <= 0)
            return lastPositive;
    }
    return lastPositive < 0 ? 0 : lastPositive;
}

} // namespace DuzezorEduzu::ChatterboxSampling
