#pragma once
#include <filesystem>

namespace platform::sys {

// Files a reader opens by name (model-folder files, settings) must be regular files once links are
// followed: opening a named pipe waits for a writer that never comes, and a device such as /dev/zero
// never ends. These refuse anything else before reading starts, with a std::filesystem::filesystem_error
// that names the file and the cause.

// Whether `path` names a regular file, for readers that report their own error.
bool isRegularFile(const std::filesystem::path &path) noexcept;

// Throws unless `path` names a regular file; for readers that open it with a stream right after.
void requireRegularFile(const std::filesystem::path &path);

// Opens `path` read-only without blocking on a pipe, and returns the descriptor only if it is a
// regular file; the caller closes it.
int openRegularFile(const std::filesystem::path &path);

} // namespace platform::sys
