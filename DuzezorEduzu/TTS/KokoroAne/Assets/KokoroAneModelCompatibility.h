#pragma once
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu::KokoroAneModelCompatibility {

// Marks a compiled stage program built with flexible-shape metadata; older downloads lack it.
inline constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";
static_assert(flexibleShapeAttribute.size() == 27);

// Whether the bundle's "model.mil" holds the attribute; a missing or unreadable program is not.
bool isCompatibleBundle(const std::filesystem::path &bundle);

// The names, in ascending order, of bundles present in the folder that are not compatible. Names
// without a bundle folder are left out. Never fails.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path &in,
                                                           const std::set<std::string> &modelNames);

} // namespace DuzezorEduzu::KokoroAneModelCompatibility
