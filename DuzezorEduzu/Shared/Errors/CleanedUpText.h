#pragma once
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// What a caller hears when a cleanup() overtook the initialize() it made: it did call initialize(), so
// it is told what became of its load rather than to call initialize() first.
inline std::string cleanedUpWhileLoadingText(std::string_view family) {
    return std::string(family) +
           " was cleaned up while initialize() was loading; nothing it loaded was kept. Call initialize() "
           "again to use it.";
}

} // namespace DuzezorEduzu
