#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"

#include <mutex>
#include <optional>

namespace DuzezorEduzu::NeuTtsConstants {

namespace {

std::mutex &neuTtsPresetMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<std::string>> &neuTtsPresetOverride() {
    static std::optional<std::vector<std::string>> names;
    return names;
}

} // namespace

std::vector<std::string> presetSpeakers() {
    std::lock_guard lock(neuTtsPresetMutex());
    if (const auto &names = neuTtsPresetOverride())
        return *names;
    return {speakers.begin(), speakers.end()};
}

ScopedPresetSpeakers::ScopedPresetSpeakers(std::vector<std::string> names) {
    std::lock_guard lock(neuTtsPresetMutex());
    auto &current = neuTtsPresetOverride();
    hadOverride_ = current.has_value();
    if (current)
        previous_ = *current;
    current = std::move(names);
}

ScopedPresetSpeakers::~ScopedPresetSpeakers() {
    std::lock_guard lock(neuTtsPresetMutex());
    auto &current = neuTtsPresetOverride();
    if (hadOverride_)
        current = std::move(previous_);
    else
        current.reset();
}

} // namespace DuzezorEduzu::NeuTtsConstants
