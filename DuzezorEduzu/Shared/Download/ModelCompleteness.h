#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Whether a model folder holds everything a load needs. A bundle's folder appears before its first
// file lands, so its presence proves nothing: a compiled bundle is complete when its marker, its
// program and every weight file the program names are there and no transfer is half done inside it.
// Stateless; never throws for an unreadable item (it is incomplete).
class ModelCompleteness {
public:
    using NameSet = std::set<std::string>;

    // A `.mlmodelc` folder (or a `.mlpackage`) ready to load.
    static bool isCompleteBundle(const std::filesystem::path &bundle);
    // Names of `items` (relative to `folder`) that are missing or incomplete, sorted. Bundles are looked
    // into; any other name counts when a file or folder is there.
    static std::vector<std::string> incompleteItems(const std::filesystem::path &folder,
                                                    const NameSet &items);
    static bool isComplete(const std::filesystem::path &folder, const NameSet &items);
    // A compiled bundle when present, else a package: whichever the loaders would open.
    static bool hasCompleteModel(const std::filesystem::path &folder, const std::string &name);
};

} // namespace DuzezorEduzu
