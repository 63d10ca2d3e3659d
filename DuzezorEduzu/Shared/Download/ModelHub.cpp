#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/coreml/MLModelError.h"
#include "platform/sys/UserFolders.h"

#include <algorithm>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool isModelPath(const std::string &path) {
    return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") || contains(path, ".mlmodelc/") ||
           contains(path, ".mlpackage/");
}

} // namespace

bool ModelHub::offlineMode() {
    return HFClient::offlineMode();
}

void ModelHub::setOfflineMode(bool on) {
    HFClient::setOfflineMode(on);
}

const AppLogger &ModelHub::logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

const URLSession &ModelHub::session() {
    return HFClient::session();
}

bool ModelHub::isUnsupportedModel(const std::exception_ptr &error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::coreml::MLUnsupportedModelError &) {
        return true;
    } catch (...) {
        return false;
    }
}

ModelHub::IncludeRule ModelHub::repoIncludeRule(const std::optional<std::string> &subPathArgument,
                                                const std::vector<std::string> &patterns) {
    const std::optional<std::string> subPath =
        subPathArgument && !subPathArgument->empty() ? subPathArgument : std::nullopt;
    return [subPath, patterns](const std::string &path, bool isFolder) {
        const auto anyPattern = [&](auto &&test) {
            return std::any_of(patterns.begin(), patterns.end(), test);
        };
        const auto onTheWay = [&](const std::string &p) {
            return path.starts_with(p) || p.starts_with(path + "/");
        };
        if (isFolder) {
            if (!subPath)
                return patterns.empty() || anyPattern(onTheWay);
            if (isModelPath(path) && !patterns.empty())
                return anyPattern([&](const std::string &p) {
                    return std::string_view(path + "/").starts_with(p) || p.starts_with(path + "/");
                });
            return path == *subPath || path.starts_with(*subPath + "/") || anyPattern(onTheWay);
        }
        if (subPath) {
            if (!path.starts_with(*subPath + "/"))
                return false;
            const auto named = [&](const std::string &p) { return path.starts_with(p); };
            if (isModelPath(path))
                return patterns.empty() || anyPattern(named);
            return patterns.empty() || anyPattern(named) || path.ends_with(".json") ||
                   path.ends_with(".model") || path.ends_with(".bin");
        }
        if (patterns.empty() ||
            anyPattern([&](const std::string &p) { return path.starts_with(p) || p == path + "/"; }))
            return true;
        return path.ends_with(".json") || path.ends_with(".txt");
    };
}

std::vector<RemoteFile> ModelHub::filesForLegacyAdoption(std::vector<RemoteFile> files, const fs::path &at,
                                                         Repo repo, const std::string &revision,
                                                         const std::optional<std::string> &subPath,
                                                         bool includeRepoRootFiles,
                                                         const HFTreeLister::Fetch &fetch) {
    const auto legacy = ModelCache::legacyCacheContents(at, revision);
    if (!legacy)
        return files;

    const auto relative = [&](const std::string &path) {
        return ModelCache::relativeToSubPath(path, subPath);
    };
    const auto legacyRule = [&](const std::string &path, bool isFolder) {
        const std::string rel = relative(path);
        for (const auto &bundle : legacy->bundles) {
            if (bundle.empty() || rel == bundle || rel.starts_with(bundle + "/"))
                return true;
            if (isFolder && bundle.starts_with(rel + "/"))
                return true;
        }
        if (legacy->files.count(rel))
            return true;
        if (isFolder)
            return std::any_of(legacy->files.begin(), legacy->files.end(),
                               [&](const std::string &file) { return file.starts_with(rel + "/"); });
        return false;
    };
    std::vector<RemoteFile> listed = HFTreeLister::listTree(std::string(remotePath(repo)), revision,
                                                            subPath.value_or(""), legacyRule, fetch);

    std::set<std::string> known;
    for (const auto &file : files)
        known.insert(relative(file.path));
    for (const auto &file : listed)
        known.insert(relative(file.path));
    std::set<std::string> missingRootFiles;
    for (const auto &file : legacy->files)
        if (file.find('/') == std::string::npos && !known.count(file))
            missingRootFiles.insert(file);

    if (includeRepoRootFiles && subPath && !subPath->empty() && !missingRootFiles.empty()) {
        auto rootFiles = HFTreeLister::listTree(
            std::string(remotePath(repo)), revision, "",
            [&](const std::string &path, bool isFolder) {
                return !isFolder && missingRootFiles.count(path) > 0;
            },
            fetch);
        listed.insert(listed.end(), rootFiles.begin(), rootFiles.end());
    }

    std::set<std::string> present;
    for (const auto &file : files)
        present.insert(file.path);
    for (auto &file : listed)
        if (present.insert(file.path).second)
            files.push_back(std::move(file));
    return files;
}

void ModelHub::clearCache(Repo repo, const fs::path &directory) {
    const fs::path folder = directory / std::string(folderName(repo));
    if (!ModelCache::isStrictlyInside(folder, directory))
        return;
    std::error_code ignored;
    ModelCache::removeCacheFolder(folder, ignored);
}

namespace {

// Every repository folder under `root`, then `root` itself once nothing is left in it: a repository
// folder linked to another disk is emptied there and its link kept, so `root` then stays.
void clearCacheRoot(const fs::path &root) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(root, error))) {
        ModelCache::removeCacheFolder(root, error);
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error))
        entries.push_back(entry->path());
    for (const auto &entry : entries)
        ModelCache::removeCacheFolder(entry, error);
    fs::remove(root, error);
}

} // namespace

void ModelHub::clearAllCaches() {
    if (!platform::sys::applicationSupportDirectory().empty())
        clearCacheRoot(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path home = platform::sys::homeDirectory();
    if (!home.empty())
        clearCacheRoot(home / ".cache" / "duzezoreduzu");
    logger().info("All model caches cleared");
}

} // namespace DuzezorEduzu
