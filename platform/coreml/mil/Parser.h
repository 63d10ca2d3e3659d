#pragma once
#include "platform/coreml/mil/Program.h"

#include <string>
#include <string_view>

namespace platform::coreml::mil {

// Parses model.mil text (both the program(1.0) and program(1.3) spellings). Syntax errors throw
// MLModelError naming `fileLabel`, the line and what was expected.
Program parseProgram(std::string_view text, const std::string &fileLabel = "model.mil");

} // namespace platform::coreml::mil
