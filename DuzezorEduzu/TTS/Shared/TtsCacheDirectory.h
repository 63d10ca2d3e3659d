#pragma once
#include <filesystem>

namespace DuzezorEduzu::TtsCacheDirectory {

// The per-user root under which every synthesis family keeps its downloads: ~/.cache/duzezoreduzu.
// Created with its parents when nothing exists there; whatever exists is used as it is. The file
// system's error (std::filesystem::filesystem_error) passes through.
std::filesystem::path ensure();

} // namespace DuzezorEduzu::TtsCacheDirectory
