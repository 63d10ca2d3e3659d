// Adoption of a marker-less cache folder of a pinned revision.
#include "DuzezorEduzu/Shared/Download/ModelCache.h"

#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"

#include <algorithm>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

std::optional<ModelCache::LegacyContents> ModelCache::legacyCacheContents(const fs::path &at,
                                                                          const std::string &revision) {
    if (revision == "main")
        return std::nullopt;
    std::error_code error;
    if (fs::exists(fs::symlink_status(at / revisionMarkerName, error)))
        return std::nullopt;
    if (!fs::is_directory(at, error))
        return std::nullopt;

    fs::path folder = fs::canonical(at, error);
    if (error)
        folder = at;
    LegacyContents contents;
    if (folder.extension() == ".mlmodelc")
        contents.bundles.insert("");

    // Items are named by their place inside the folder; links inside are not followed, so nothing
    // found here can point outside the folder.
    fs::recursive_directory_iterator it(folder, error), end;
    if (error)
        return contents;
    for (; it != end; it.increment(error)) {
        if (error)
            break;
        const fs::path item = it->path();
        const std::string relative = item.lexically_relative(folder).generic_string();
        if (relative.empty() || relative == "." || relative.starts_with(".."))
            continue;
        if (item.extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            it.disable_recursion_pending();
            continue;
        }
        // Transfer leftovers, and the lock of a transfer another caller may be running right now.
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag") ||
            relative.ends_with(DestinationLock::suffix))
            continue;
        const auto attributes = attributesIfPresent(item);
        if (attributes && attributes->type == fs::file_type::regular)
            contents.files.insert(relative);
    }
    return contents;
}

void ModelCache::adoptLegacyCache(const fs::path &at, const std::string &revision,
                                  const std::vector<RemoteFile> &files,
                                  const std::optional<std::string> &subPath) {
    const auto legacy = legacyCacheContents(at, revision);
    if (!legacy)
        return;

    const bool folderIsBundle = at.extension() == ".mlmodelc";
    NameSet expectedBundles, expectedPaths, mismatchedBundles;
    // Paths relative to the folder.
    std::vector<std::string> toDelete;
    std::vector<std::pair<std::string, std::optional<std::string>>> adopted;

    for (const auto &file : files) {
        const std::string relative = relativeToSubPath(file.path, subPath);
        if (!RemoteFile::isSafeRelativePath(relative))
            continue; // a listing never names a place outside the folder; ignore one that does
        std::optional<std::string> bundle;
        if (folderIsBundle) {
            bundle = "";
        } else {
            std::string joined;
            std::size_t start = 0;
            while (start <= relative.size()) {
                const auto slash = relative.find('/', start);
                const std::string part =
                    relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (!part.empty()) {
                    joined += (joined.empty() ? "" : "/") + part;
                    if (part.ends_with(".mlmodelc")) {
                        bundle = joined;
                        break;
                    }
                }
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
        }
        if (bundle)
            expectedBundles.insert(*bundle);
        expectedPaths.insert(relative);

        if (hasMatchingContent(file, at / relative))
            adopted.emplace_back(relative, bundle);
        else if (bundle)
            mismatchedBundles.insert(*bundle);
        else
            toDelete.push_back(relative);
    }
    for (const auto &bundle : legacy->bundles)
        if (!expectedBundles.count(bundle))
            mismatchedBundles.insert(bundle);
    for (const auto &file : legacy->files)
        if (!expectedPaths.count(file))
            toDelete.push_back(file);

    // "" is the folder itself.
    std::vector<std::string> deletions(mismatchedBundles.begin(), mismatchedBundles.end()); // ascending
    deletions.insert(deletions.end(), toDelete.begin(), toDelete.end());
    const auto addPartialData = [&](const std::string &location) {
        const fs::path partial = FileDownloader::partialFile(location);
        deletions.push_back(partial.string());
        deletions.push_back(FileDownloader::validatorFile(partial).string());
    };
    for (const auto &location : toDelete)
        addPartialData(location);
    for (const auto &[location, bundle] : adopted) {
        if (bundle && mismatchedBundles.count(*bundle))
            continue;
        addPartialData(location);
    }

    for (const auto &relative : deletions) {
        std::error_code error;
        // An item past a link in the folder is the user's: removeInside leaves it, with a warning.
        if (relative.empty())
            fs::remove_all(at, error);
        else
            removeInside(at, relative, error);
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            throw fs::filesystem_error("Could not delete stale cache item",
                                       relative.empty() ? at : at / relative, error);
    }

    std::error_code error;
    fs::create_directories(at, error);
    if (error)
        throw fs::filesystem_error("Could not create the model cache folder", at, error);
    writeRevisionMarker(at, revision);
}

} // namespace DuzezorEduzu
