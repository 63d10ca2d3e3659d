#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"

#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace DuzezorEduzu {

namespace {

std::string mimiShapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

PocketTtsMimiKeys::DiscoveryError
PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string &name,
                                                       const std::vector<int64_t> &shape) {
    return {Case::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " + mimiShapeText(shape) +
                                           " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Case::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

const std::vector<std::string> &PocketTtsMimiKeys::stateOrder() {
    static const std::vector<std::string> order{
        "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first",
    };
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModel &model) {
    static const std::vector<int64_t> audioShape{1, 1, 1920};
    const auto &description = model.modelDescription();
    const auto &outputs = description.outputDescriptionsByName;

    PocketTtsMimiKeys keys;
    for (const auto &name : description.outputNames) {
        const auto found = outputs.find(name);
        if (found != outputs.end() && found->second.multiArrayConstraint &&
            found->second.multiArrayConstraint->shape == audioShape) {
            keys.audioOutput = name;
            break;
        }
    }
    if (keys.audioOutput.empty())
        throw DiscoveryError::missingAudioOutput();

    for (const auto &[name, input] : description.inputDescriptionsByName)
        if (name != "latent" && input.multiArrayConstraint)
            keys.stateShapes[name] = input.multiArrayConstraint->shape;

    // Outputs named like their input pair by name; generated names pair by shape.
    std::map<std::vector<int64_t>, std::vector<std::string>> groups;
    for (const auto &name : description.outputNames) {
        if (name == keys.audioOutput || keys.stateShapes.count(name))
            continue;
        const auto found = outputs.find(name);
        if (found != outputs.end() && found->second.multiArrayConstraint)
            groups[found->second.multiArrayConstraint->shape].push_back(name);
    }
    std::map<std::vector<int64_t>, std::deque<std::string>> queues;
    for (auto &[shape, names] : groups) {
        const auto keyOf = [](const std::string &name) {
            return PocketTtsLayerKeys::trailingNumber(name).value_or(std::numeric_limits<long long>::max());
        };
        std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
            const auto ka = keyOf(a);
            const auto kb = keyOf(b);
            return ka != kb ? ka < kb : a < b;
        });
        queues[shape].assign(names.begin(), names.end());
    }

    for (const auto &name : stateOrder()) {
        const auto shape = keys.stateShapes.find(name);
        if (shape == keys.stateShapes.end())
            continue;
        if (outputs.count(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        auto queue = queues.find(shape->second);
        if (queue == queues.end() || queue->second.empty())
            throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.push_back({name, queue->second.front()});
        queue->second.pop_front();
    }
    return keys;
}

} // namespace DuzezorEduzu
