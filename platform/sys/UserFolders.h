#pragma once
#include <filesystem>

namespace platform::sys {

// Per-user folders. "Application Support" is $XDG_DATA_HOME (default ~/.local/share),
// "Caches" is $XDG_CACHE_HOME (default ~/.cache). Read on every call so tests can redirect them.
std::filesystem::path homeDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path cachesDirectory();

} // namespace platform::sys
