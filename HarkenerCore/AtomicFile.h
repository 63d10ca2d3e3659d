#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace HarkenerCore::AtomicFile {

// Writes the whole file to a temporary name in the same folder, flushes it to disk and renames it
// over the target, so readers see either the old file or the complete new one. A symbolic link is
// followed and the file it leads to replaced, keeping its mode. Creates missing parent folders.
// Returns false on any failure, leaving the target untouched, and when the target is not a regular
// file (a folder, a named pipe, a device).
bool write(const std::filesystem::path &path, std::string_view contents);

// As `write`, but renames before the bytes reach the disk, for writes on a latency path: readers and
// a crash of this process still see the old file or the whole new one. `flush` afterwards makes it
// survive a power loss.
bool writeUnflushed(const std::filesystem::path &path, std::string_view contents);

// Flushes a file and its folder to disk.
bool flush(const std::filesystem::path &path);

// Files read whole are the small text files of the stores and the history: one larger than this is
// not one of them, and reading it would only fill the memory.
inline constexpr std::uintmax_t largestRead = std::uintmax_t{64} << 20;

// Reads a whole file; nothing when it cannot be read, is not a regular file (a named pipe would
// wait for a writer, a device such as /dev/zero would never end) or is larger than largestRead.
std::optional<std::string> read(const std::filesystem::path &path);

} // namespace HarkenerCore::AtomicFile
