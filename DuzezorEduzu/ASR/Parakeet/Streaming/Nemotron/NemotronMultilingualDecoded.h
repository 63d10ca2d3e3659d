#pragma once
#include <optional>
#include <string>

namespace DuzezorEduzu {

// Text without language tags, and the language of the first tag the model wrote (code without brackets).
struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded &) const = default;
};

} // namespace DuzezorEduzu
