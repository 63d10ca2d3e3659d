#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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

void requireTemperatureScale(float temperature, float scale) {
    if (!(std::isnormal(scale) && scale > 0))
        throw ChatterboxError::processingFailed("temperature " + samplingSettingText(temperature) +
                                                " scales the logits by " + samplingSettingText(scale) +
                                                ", not a positive normal float");
}

void requireTemperatureKeepsOrder(std::span<const float> logits, float temperature, float scale) {
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -lowest;
    for (const float logit : logits)
        if (std::isfinite(logit)) {
            lowest = std::min(lowest, logit);
            highest = std::max(highest, logit);
        }
    if (!(lowest <= highest))
        return;
    const float scaledLowest = lowest * scale;
    const float scaledHighest = highest * scale;
    if (!std::isfinite(scaledLowest) || !std::isfinite(scaledHighest))
        throw ChatterboxError::processingFailed("temperature " + samplingSettingText(temperature) +
                                                " carries the scaled logits past the float range");
    // Nothing to lose when the unscaled weights are already alike.
    if (softmaxWeight(lowest, highest) < 1.0f && softmaxWeight(scaledLowest, scaledHighest) == 1.0f)
        throw ChatterboxError::processingFailed("temperature " + samplingSettingText(temperature) +
                                                " makes every token equally likely: the scaled logits lose "
                                                "their differences");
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
