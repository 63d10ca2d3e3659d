#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace DuzezorEduzu {

// A voice-style file ("voice_styles/<voice>.json"): two components, each with its values, their shape
// and the element type the file names (decoded, not used).
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<int64_t> dims;
        std::string type;
    };

    Component styleTtl; // "style_ttl"
    Component styleDp;  // "style_dp"

    // Every member is required. Throws nlohmann's errors.
    static Supertonic3VoiceStyleData fromJson(const nlohmann::json &json);
    nlohmann::json toJson() const;
};

// A loaded voice style: the components flattened, their dims as in the file.
struct Supertonic3VoiceStyle {
    std::string name; // the file name without its extension
    std::vector<float> ttlValues;
    std::vector<int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<int64_t> dpDims;

    // Throws Supertonic3Error: voiceStyleLoadFailed (read or decode) or voiceStyleShapeMismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path &from);
};

} // namespace DuzezorEduzu
