// The base models of the pinned checkpoint: the hub's recursive tree listing (or its cached copy),
// filtered to the wanted package folders and checked for completeness.
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"

#include <set>

namespace DuzezorEduzu::KokoroAneV3Assets {

namespace fs = std::filesystem;

namespace {

constexpr const char *baseIndexFileName = "base-index-v3.json";

std::optional<std::vector<TreeFile>> v3CachedBaseIndex(const fs::path &root) {
    try {
        return TreeFile::decodeList(readFileContents(root / baseIndexFileName));
    } catch (const std::exception &) {
        return std::nullopt; // missing, unreadable or undecodable: listed afresh
    }
}

std::vector<TreeFile> v3ListBase(const Manifest &manifest, const ModelHub::CallOptions &options,
                                 const Pins &pins) {
    std::string pageURL = ModelRegistry::apiModels(
        repoId, "tree/" + pins.baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000");
    // Next pages must stay under this repository's own listing address.
    const std::string listingPrefix = ModelRegistry::baseURL() + "/api/models/" + std::string(repoId) + "/";
    std::set<std::string> requested;
    std::vector<TreeFile> raw;
    while (true) {
        if (!requested.insert(pageURL).second)
            throw KokoroAneError::downloadFailed("Repeated asset listing page");
        // A busy hub is waited out as the set's file downloads wait it out.
        auto [body, response] =
            RetryPolicy::withRetry<std::pair<std::vector<std::uint8_t>, platform::net::HttpResponseHead>>(
                std::string(downloadLabelPrefix) + "base listing", downloadAttempts, downloadBackoff,
                ModelHub::logger(),
                [&](int) {
                    auto page = ModelHub::fetchWithAuth(pageURL, options);
                    const int status = page.second.statusCode;
                    if (status == 429 || status == 503)
                        throw DownloadError::rateLimited(status,
                                                         "Rate limited while listing pinned base packages");
                    return page;
                },
                options.stop,
                options.timing.retrySleeper ? *options.timing.retrySleeper : platform::sys::threadSleeper());
        if (response.statusCode != 200)
            throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
        auto page =
            TreeFile::decodeList(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
        raw.insert(raw.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        const auto next = HFClient::nextPageURL(response);
        if (!next)
            return raw;
        if (!next->starts_with(listingPrefix))
            throw KokoroAneError::downloadFailed("Invalid pagination URL");
        pageURL = *next;
    }
}

struct V3PackageFolder {
    std::string prefix; // "<directory>/<name>.<extension>/"
    bool compiled = false;
};

std::vector<V3PackageFolder> v3WantedFolders(const Manifest::Base &base) {
    std::vector<V3PackageFolder> folders;
    for (std::string name : base.models) {
        if (name == "KokoroProsody" || name == "KokoroTail")
            name += "_v2";
        const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                              (base.directory == "ANE-zh" && name == "KokoroNoise_v2");
        folders.push_back(
            {base.directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/"), compiled});
    }
    return folders;
}

// The raw entries under the wanted package folders, checked for safe paths and completeness.
std::vector<TreeFile> v3KeptBase(const Manifest &manifest, const std::vector<TreeFile> &raw) {
    const auto folders = v3WantedFolders(manifest.base);
    std::vector<TreeFile> kept;
    for (const auto &entry : raw) {
        if (entry.type != "file")
            continue;
        for (const auto &folder : folders)
            if (entry.path.starts_with(folder.prefix)) {
                kept.push_back(entry);
                break;
            }
    }
    for (const auto &entry : kept)
        validatePath(entry.path);

    std::set<std::string> paths;
    for (const auto &entry : kept)
        paths.insert(entry.path);
    for (const auto &folder : folders) {
        const auto &required = folder.compiled ? requiredCompiledFiles : requiredPackageFiles;
        for (auto file : required)
            if (!paths.count(folder.prefix + std::string(file)))
                throw KokoroAneError::downloadFailed("Pinned base packages are incomplete");
    }
    return kept;
}

} // namespace

BaseIndex readBaseIndex(const Manifest &manifest, const fs::path &root, const ModelHub::CallOptions &options,
                        const Pins &pins, BaseListing listing) {
    // One caller lists at a time: the others read what it wrote.
    const DestinationLock lock(root / baseIndexFileName, options.stop);
    BaseIndex index;
    if (listing == BaseListing::cachedOrRenewed) {
        const auto cached = v3CachedBaseIndex(root);
        try {
            if (!cached)
                throw KokoroAneError::downloadFailed("Unreadable cached base listing");
            index = {v3KeptBase(manifest, *cached), true};
        } catch (const KokoroAneError &error) {
            // Offline a damaged copy is refused as every copy of the set is, and left as it is.
            refuseDamagedCopyOffline({root / baseIndexFileName}, baseIndexFileName, error.what());
            if (cached)
                ModelHub::logger().warning("Kokoro ANE-v3 cached base listing is damaged (" +
                                           std::string(error.what()) + "); listing the pinned base again");
        }
    }
    if (!index.fromCache)
        index.files = v3KeptBase(manifest, v3ListBase(manifest, options, pins));
    writeCachedFile(root / baseIndexFileName, TreeFile::encodeList(index.files));
    return index;
}

std::vector<TreeFile> baseIndex(const Manifest &manifest, const fs::path &root,
                                const ModelHub::CallOptions &options, const Pins &pins) {
    // The operation on its own keeps to a decodable cache, complete or not.
    auto cached = v3CachedBaseIndex(root);
    const std::vector<TreeFile> kept =
        v3KeptBase(manifest, cached ? std::move(*cached) : v3ListBase(manifest, options, pins));
    writeCachedFile(root / baseIndexFileName, TreeFile::encodeList(kept));
    return kept;
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
