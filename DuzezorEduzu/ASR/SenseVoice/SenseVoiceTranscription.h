#pragma once
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// A SenseVoice result: the text without tags, the language tag, and every tag's inner text in order.
struct SenseVoiceTranscription {
    std::string text;
    std::optional<std::string> language;
    std::vector<std::string> tags;

    bool operator==(const SenseVoiceTranscription &) const = default;
};

} // namespace DuzezorEduzu
