#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Voice.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

namespace DuzezorEduzu {

namespace {
constexpr std::array<std::string_view, 10> supertonic3VoiceRawValues{"F1", "F2", "F3", "F4", "F5",
                                                                     "M1", "M2", "M3", "M4", "M5"};
}

std::string_view rawValue(Supertonic3Voice voice) {
    return supertonic3VoiceRawValues[static_cast<std::size_t>(voice)];
}

std::string fileName(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

std::optional<Supertonic3Voice> supertonic3Voice(std::string_view name) {
    const std::string upper = UnicodeUtf8::uppercased(name);
    for (const auto voice : Supertonic3Voices::allCases)
        if (rawValue(voice) == upper)
            return voice;
    return std::nullopt;
}

} // namespace DuzezorEduzu
