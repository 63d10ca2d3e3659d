#pragma once
#include <filesystem>

namespace DuzezorEduzu {

// A folder as the caller wrote it, taken the way a shell user means it: "models" and "./models" name
// the folder below the working directory, and "models/" the same folder as "models". Every family that
// takes a folder applies this once, where the folder comes in, and decides everything else (compiled
// folder or package, repository folder or its parent) on the result. ".." is kept: past a link it
// means what the file system says, not what the text says. An empty path stays empty (no folder given).
std::filesystem::path callerFolder(const std::filesystem::path &folder);

} // namespace DuzezorEduzu
