#pragma once
// Rows of the cached-copy table for families that keep a hub repository in a folder: the cache is
// filled by the family's own call, through a second hub over the same files, so that the table's hub
// has seen no request when the row starts.
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "tests/support/CachedCopyFamilyTable.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct CachedCopyHubRow {
    std::string name;
    DuzezorEduzu::Repo repo;
    // The damaged file, below the repository folder (and its sub-path) on the hub and in the cache.
    std::string file;
    // Writes the repository's files into its hub folder.
    std::function<void(const std::filesystem::path &hubFolder)> publish;
    // The family's call, on the cache root given (the default models root is below it as well).
    std::function<void(const std::filesystem::path &root)> use;
    // The repository folder in the cache, relative to the root; by default the catalogue's folder.
    std::string localFolder = {};
    // The revision the refetch asks for; by default the repository's own.
    std::optional<std::string> revision = {};
    bool cut = true;
    bool htmlBody = true;
    bool longer = true;
    bool noFileEntries = true;
    std::vector<std::string> wrongContents = {};
};

inline std::string cachedCopyHubFolderOnHub(DuzezorEduzu::Repo repo) {
    const auto sub = DuzezorEduzu::subPath(repo);
    return std::string(DuzezorEduzu::remotePath(repo)) + (sub ? "/" + std::string(*sub) : std::string());
}

inline CachedCopyFamily cachedCopyHubRow(CachedCopyHubRow row) {
    namespace fs = std::filesystem;
    using namespace DuzezorEduzu;
    const auto sub = subPath(row.repo);
    const std::string revision = row.revision.value_or(
        ModelRegistry::mapRevision(remotePath(row.repo), DuzezorEduzu::revision(row.repo)));
    const std::string local = row.localFolder.empty() ? std::string(folderName(row.repo)) : row.localFolder;
    return {
        .name = row.name,
        .publishAndCache = [row](CachedCopyWorld &world) -> std::shared_ptr<void> {
            // Families that take no folder keep theirs below the data home.
            auto dataHome = std::make_shared<ScopedEnv>("XDG_DATA_HOME", world.root.c_str());
            row.publish(world.hub.root() / cachedCopyHubFolderOnHub(row.repo));
            LocalHub filler{world.hub.root()};
            const ScopedEnv registry{"REGISTRY_URL", filler.baseURL()};
            row.use(world.root);
            return dataHome;
        },
        .cachedFile = local + "/" + row.file,
        .hubFile = LocalHub::resolvePath(std::string(remotePath(row.repo)), revision,
                                         (sub ? std::string(*sub) + "/" : std::string()) + row.file),
        .use = [use = row.use](CachedCopyWorld &world) { use(world.root); },
        .cut = row.cut,
        .htmlBody = row.htmlBody,
        .longer = row.longer,
        .noFileEntries = row.noFileEntries,
        .wrongContents = row.wrongContents,
    };
}

} // namespace test_support
