#pragma once
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// True when a token begins a word: it starts with "▁" or a space.
bool isWordBoundary(std::string_view token);
// The token without that one first character; unchanged when it has none.
std::string stripWordBoundaryPrefix(std::string_view token);

} // namespace DuzezorEduzu
