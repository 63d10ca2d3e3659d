#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace harkener {

// Why a file a command names must not be read, looked at without opening it: opening a named pipe
// waits for a writer, and a folder or a device such as /dev/zero is no recording. The answer is
// "cannot read <path>: not a regular file" for a path that exists and is not a regular file
// (symbolic links followed); none otherwise, a missing file included (its reader reports that).
std::optional<std::string> readRefusal(const std::filesystem::path &path);

// The same for a file a command names to be written: opening a named pipe to write waits for a
// reader. "cannot write <path>: not a regular file" for a path that exists and is not a regular
// file (symbolic links followed); none otherwise.
std::optional<std::string> writeRefusal(const std::filesystem::path &path);

} // namespace harkener
