#pragma once
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Where PocketTTS runs.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

constexpr std::string_view rawValue(PocketTtsModelPlacement p) {
    switch (p) {
    case PocketTtsModelPlacement::gpu:
        return "gpu";
    case PocketTtsModelPlacement::ane:
        return "ane";
    case PocketTtsModelPlacement::aneState:
        return "ane-state";
    }
    return {};
}

// "gpu", "ane" or "ane-state"; anything else is no placement.
constexpr std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw) {
    for (auto p :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

} // namespace DuzezorEduzu
