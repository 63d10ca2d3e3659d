#pragma once
#include <string>

namespace DuzezorEduzu {

// A random UUID text (version 4, upper case) followed by "." + extension.
std::string temporaryName(const std::string &extension);

} // namespace DuzezorEduzu
