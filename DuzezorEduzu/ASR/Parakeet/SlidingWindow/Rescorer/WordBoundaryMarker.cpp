#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/WordBoundaryMarker.h"

namespace DuzezorEduzu {

namespace {
constexpr std::string_view rescorerWordMarker = "\u2581";
}

bool isWordBoundary(std::string_view token) {
    return token.starts_with(rescorerWordMarker) || token.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view token) {
    if (token.starts_with(rescorerWordMarker))
        return std::string(token.substr(rescorerWordMarker.size()));
    if (token.starts_with(' '))
        return std::string(token.substr(1));
    return std::string(token);
}

} // namespace DuzezorEduzu
