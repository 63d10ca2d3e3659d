#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The fixed numbers of the NeuTTS-2E family, its speaker presets and its emotions.
namespace DuzezorEduzu::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;
inline constexpr int codebookSize = 65536;
inline constexpr int prefillLength = 768;
// The context of the published models; a model's own states declare the one it has.
inline constexpr int maxContext = 2048;
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// Values in one layer's key or value block over `context` positions.
inline constexpr int64_t layerElements(int64_t context) {
    return int64_t{kvHeads} * context * headDim;
}

// The preset names must match the repository's "samples/<speaker>.json" files; this build ships none,
// so the list is empty until they are known. Order matters: the loader fetches in it and error texts
// list it. Code reads the presets through presetSpeakers(), never this array directly.
inline constexpr std::array<std::string_view, 0> speakers{};
// The first preset, or empty while there is none.
inline constexpr std::string_view defaultSpeaker = speakers.empty() ? std::string_view{} : speakers.front();

inline constexpr std::array<std::string_view, 7> emotions{"angry",   "disgusted", "fearful",  "happy",
                                                          "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultEmotion = "neutral";

// The presets the loader and the synthesizer use: `speakers`, unless a test put its own list in place.
std::vector<std::string> presetSpeakers();

// Replaces the preset list for the lifetime of the object (tests only; not for concurrent use).
class ScopedPresetSpeakers {
public:
    explicit ScopedPresetSpeakers(std::vector<std::string> names);
    ~ScopedPresetSpeakers();
    ScopedPresetSpeakers(const ScopedPresetSpeakers &) = delete;
    ScopedPresetSpeakers &operator=(const ScopedPresetSpeakers &) = delete;

private:
    bool hadOverride_;
    std::vector<std::string> previous_;
};

} // namespace DuzezorEduzu::NeuTtsConstants
