#pragma once
#include <filesystem>
#include <string_view>

namespace platform::sys {

struct ReplacingWriteOptions {
    // Whether the new bytes reach the disk before the rename (else only the rename is atomic).
    bool flushToDisk = true;
    // What a path that leads to a named pipe or a device gets: the bytes written into it as they
    // stand, or a refusal. It is never replaced by a regular file either way.
    bool writeSpecialFilesInPlace = false;
};

// Writes `bytes` as the new contents of the file at `path`: to a temporary file beside it, renamed over
// it, so a reader sees the old contents or all of the new. Symbolic links are followed and the file
// they lead to is replaced, so the link stays and keeps leading to the user's file; a replaced file
// keeps its mode (and its owner where the process may set it); a new file gets the default mode.
// A folder, and a path holding a NUL byte, are refused. Throws std::filesystem::filesystem_error naming the
// file and the cause; the temporary file is then removed and the target left as it was.
void replaceFileContents(const std::filesystem::path &path, std::string_view bytes,
                         const ReplacingWriteOptions &options = {});

} // namespace platform::sys
