#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace DuzezorEduzu {

// Writing a file of the cache. Whatever stands at its place is the cache's own and gets replaced, never
// written through: a link is replaced by the file (the place it names is not touched), a pipe likewise,
// and a folder is set aside and deleted once the file is in, as are copies an earlier recovery left
// set aside. Readers see the old entry or the whole new file.

// "." + name + "." + a random name + ".tmp", beside `target`: a name the hub never lists.
std::filesystem::path cachedFileTemporary(const std::filesystem::path &target);

// Creates `file` (which must not be a link to follow: it is a fresh temporary name) with the bytes,
// flushed to disk. Throws std::system_error naming the file.
void writeNewFile(const std::filesystem::path &file, const void *data, std::size_t size);

// Moves `staged`, a complete file on the same file system, into the place of `target`.
void placeCachedFile(const std::filesystem::path &staged, const std::filesystem::path &target);

// Writes the bytes to a temporary file beside `target` and places it; the temporary file is removed
// on failure and the entry at `target` left as it was.
void writeCachedFile(const std::filesystem::path &target, std::string_view bytes);

} // namespace DuzezorEduzu
