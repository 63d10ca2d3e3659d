#pragma once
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

} // namespace DuzezorEduzu
