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

std::unique_ptr<SetAside> ModelCache::adoptLegacyCache(const fs::path &at, const std::string &revision,
                                                       const std::vector<RemoteFile> &files,
                                                       const std::optional<std::string> &subPath) {
    const auto legacy = legacyCacheContents(at, revision);
    if (!legacy)
        return nullptr;

    // Paths relative to the folder.
    std::vector<std::string> mismatched;
    std::vector<std::string> listed;

    for (const auto &file : files) {
        const std::string relative = relativeToSubPath(file.path, subPath);
        if (!RemoteFile::isSafeRelativePath(relative))
            continue; // a listing never names a place outside the folder; ignore one that does
        listed.push_back(relative);
        if (!hasMatchingContent(file, at / relative))
            mismatched.push_back(relative);
    }

    // Transfer leftovers of the listed files are the library's own and resume nothing of this revision.
    for (const auto &location : listed) {
        const fs::path partial = FileDownloader::partialFile(location);
        for (const auto &leftover : {partial, FileDownloader::validatorFile(partial)}) {
            std::error_code error;
            // An item past a link in the folder is the user's: removeInside leaves it, with a warning.
            removeInside(at, leftover, error);
            if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
                throw fs::filesystem_error("Could not delete stale cache item", at / leftover, error);
        }
    }

    // The listed copies that do not match are set aside, not deleted: a fetch that fails puts them back.
    // Files and bundles the listing does not name are the user's (a note, a model installed by hand).
    // A bundle goes aside whole: the folder itself when it is one, else each bundle a mismatch lies in.
    const bool wholeFolder = isBundle(at) && !mismatched.empty();
    auto aside = std::make_unique<SetAside>(wholeFolder ? std::vector<fs::path>{at} : publishedPlaces(at, mismatched),
                                            &logger());

    std::error_code error;
    fs::create_directories(at, error);
    if (error)
        throw fs::filesystem_error("Could not create the model cache folder", at, error);
    writeRevisionMarker(at, revision);
    if (!wholeFolder)
        aside->clearOnRestore(at / revisionMarkerName);
    return aside;
}

} // namespace DuzezorEduzu
