// After a second failed load: is the cache truncated, or is the download intact?
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include <algorithm>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {} // namespace

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path &directory, const NameSet &requiredFiles,
                                           const CallOptions &options) {
    if (offlineMode())
        return;
    const std::string folder(folderName(repo));
    const fs::path repoFolder = directory / folder;
    const std::string revisionName = ModelRegistry::mapRevision(remotePath(repo), revision(repo));
    const std::optional<std::string> start =
        subPath(repo) ? std::optional<std::string>(std::string(*subPath(repo))) : std::nullopt;

    std::vector<std::string> includes;
    for (const auto &name : requiredFiles)
        includes.push_back(start ? *start + "/" + name : name);
    const auto rule = [&](const std::string &path, bool isFolder) {
        return std::any_of(includes.begin(), includes.end(), [&](const std::string &item) {
            return path == item || path.starts_with(item + "/") || (isFolder && item.starts_with(path + "/"));
        });
    };

    std::vector<RemoteFile> listed;
    try {
        listed = HFTreeLister::listTree(std::string(remotePath(repo)), revisionName, start.value_or(""), rule,
                                        HFTreeLister::fetch(HFClient::session(), options.stop));
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " +
                         DownloadError::describe(std::current_exception()));
        return;
    }

    const auto joined = [](const std::vector<std::string> &entries) {
        std::string text;
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += (i ? ", " : "") + entries[i];
        return text;
    };
    const auto undersized = ModelCache::undersizedFiles(listed, repoFolder, start);
    const auto oversized = ModelCache::oversizedFiles(listed, repoFolder, start);
    if (!oversized.empty()) {
        // A longer file is as damaged as a shorter one: never "intact", and re-downloading does fix it.
        std::vector<std::string> entries = undersized;
        entries.insert(entries.end(), oversized.begin(), oversized.end());
        std::sort(entries.begin(), entries.end());
        logger().error("Load still failing and " + std::to_string(entries.size()) + " " + folder +
                       " file(s) differ from their published HuggingFace size \u2014 the cache is damaged; "
                       "clear it (ModelHub.clearCache) and re-download: " +
                       joined(entries));
        return;
    }
    if (!undersized.empty()) {
        logger().error(
            "Load still failing and " + std::to_string(undersized.size()) + " " + folder +
            " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
            "clear it (ModelHub.clearCache) and re-download: " +
            joined(undersized));
        return;
    }
    logger().error(
        "Load still failing but all " + std::to_string(listed.size()) + " required " + folder +
        " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
        "cannot fix this. The model likely cannot run on this hardware/OS; try a different precision or "
        "variant.");
}

} // namespace DuzezorEduzu
