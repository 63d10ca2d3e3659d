#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The whole file as bytes. Throws std::filesystem::filesystem_error naming the file and the cause,
// also when it is not a regular file (a folder, a named pipe, a device).
std::string readFileContents(const std::filesystem::path &path);
// The same, for a file that must be UTF-8 text: ill-formed bytes fail like a read error, with
// std::errc::illegal_byte_sequence.
std::string readUtf8FileContents(const std::filesystem::path &path);

// Writes the bytes to a temporary file beside `target` and renames it over the target, so a reader
// sees the old file or the new one, never a part. A link is followed and the file it leads to
// replaced, keeping its mode; a named pipe or a device is written in place (a pipe nobody reads is
// refused); a folder is refused. Throws std::filesystem::filesystem_error; the temporary file is
// removed on failure and the target left as it was.
void writeFileReplacing(const std::filesystem::path &target, std::string_view bytes);

} // namespace DuzezorEduzu
