#pragma once
#include <filesystem>

namespace HarkenerCore {

// Moves a store file that could not be read or decoded to `base` beside it (or `base`-2, -3, … when an
// earlier kept file has that name), so the store's next save never writes over what the user had.
// Returns where the file went; throws std::filesystem::filesystem_error when it could not be moved,
// and the store must then not save at all. A link is moved, never the file it leads to.
std::filesystem::path keepFileAside(const std::filesystem::path &file, const std::filesystem::path &base);

} // namespace HarkenerCore
