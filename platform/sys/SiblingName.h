#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::sys {

// The longest name one folder entry may have on the file systems we run on (bytes).
inline constexpr std::size_t maxFileNameBytes = 255;

// The name of a file of our own beside `name` (a temporary copy, a copy set aside, partial data):
// prefix + name + suffix. When that would pass the limit on one name, `name` is cut (never inside a
// UTF-8 character) and followed by "~" and a digest of the whole name, so the result is as long as the
// limit allows and two names that differ only past the cut stay apart. The same arguments always give
// the same name.
std::string siblingName(std::string_view prefix, const std::string &name, std::string_view suffix);

// `file`'s folder joined with siblingName(prefix, file's name, suffix).
std::filesystem::path siblingPath(const std::filesystem::path &file, std::string_view prefix,
                                  std::string_view suffix);

} // namespace platform::sys
