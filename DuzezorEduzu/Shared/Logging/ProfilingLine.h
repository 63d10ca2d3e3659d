#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <string>
#include <string_view>

namespace DuzezorEduzu {

// Writes "[Profiling] " + line + a line feed to standard error, behind the program's line prefix
// (none unless set); a failed write is logged at warning level on `failures` as "Failed to write
// profiling log: " + the error's description.
void writeProfilingLine(std::string_view line, const AppLogger &failures);

// A program whose standard-error lines all begin with its own prefix sets it here once, before any
// profiling line is written, so that these lines carry it too.
void setProfilingLinePrefix(std::string prefix);

} // namespace DuzezorEduzu
