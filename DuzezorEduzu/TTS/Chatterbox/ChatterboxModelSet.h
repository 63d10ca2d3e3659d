#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

// The loading road both Chatterbox families share: cache test, hub download, the auxiliary files
// fetched one by one, the four models (fetched once more when they do not load), and one re-fetch of the
// auxiliary files when they fail to load.
namespace DuzezorEduzu::ChatterboxModelSet {

// An auxiliary file and its reader's check, run on a fetched body before it is stored and on a cached
// copy before it is trusted.
struct AuxFile {
    std::string path;
    HubFileCheck check;
};

// What differs between the families.
struct Layout {
    Repo repo;
    std::string label;                  // "Chatterbox", "Chatterbox Nano"
    std::string downloadLine;           // logged before the hub download
    std::string fetchPrefix;            // "chatterbox ", "chatterbox-nano "
    std::optional<std::string> variant; // passed to the hub download
    std::vector<std::string> models;    // loaded in this order
    std::vector<AuxFile> auxFiles;      // fetched in this order
};

// "Models" under the per-user synthesis cache, created when missing.
std::filesystem::path defaultCacheRoot();

// Makes sure every model and auxiliary file is in root/folderName(repo) and returns that folder.
std::filesystem::path ensureFiles(const Layout &layout, const std::optional<std::filesystem::path> &directory,
                                  const DownloadProgressHandler &progressHandler, const AppLogger &logger,
                                  const ModelHub::CallOptions &options);

// Fetches each auxiliary file that is missing, or whose cached copy its check refuses, with one plain GET;
// a body its check refuses is never stored.
void ensureAuxAssets(const Layout &layout, const std::filesystem::path &repoDir, const AppLogger &logger,
                     std::stop_token stop);

// The models of the layout, in order, on CPU and GPU; models that do not load are fetched once more
// (through the hub download into the folder's root).
std::vector<std::shared_ptr<platform::coreml::MLModel>>
loadModels(const Layout &layout, const std::filesystem::path &repoDir,
           const DownloadProgressHandler &progressHandler, const AppLogger &logger,
           const ModelHub::CallOptions &options);

// Runs loadAux; on a failure that may be the copy's fault, recovers the auxiliary files as every cached
// copy is recovered (CachedCopy: set aside, fetched again, put back when that fails) and runs it once more.
void loadAuxWithRefetch(const Layout &layout, const std::filesystem::path &repoDir, const AppLogger &logger,
                        std::stop_token stop, const std::function<void()> &loadAux);

} // namespace DuzezorEduzu::ChatterboxModelSet
