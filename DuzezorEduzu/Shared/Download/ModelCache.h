#pragma once
#include "DuzezorEduzu/Shared/Download/RemoteFile.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/crypto/Digest.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace DuzezorEduzu {

// The rules by which a local copy of a hub repository is judged, prepared, adopted and repaired.
// Stateless: every operation works on the file system of the caller's thread.
class ModelCache {
public:
    using NameSet = std::set<std::string>;

    // Records the pinned revision a cache folder holds (never written for "main").
    static constexpr std::string_view revisionMarkerName = ".duzezoreduzu-revision";

    struct FileAttributes {
        std::filesystem::file_type type = std::filesystem::file_type::none;
        std::optional<std::uintmax_t> size; // regular files only
    };

    // Files of a marker-less folder of a pinned revision, relative to it: compiled bundles (not
    // entered; "" is the folder itself when it is one) and the regular files outside them.
    struct LegacyContents {
        NameSet bundles;
        NameSet files;
    };

    // Keeps the folder when its marker fits the revision ("main": no marker). A folder of another
    // revision is re-marked, and its copies of the `published` paths (relative to it; a bundle goes
    // whole) are set aside with the old marker: they come back unless the caller discards them once the
    // new revision is in, so a fetch that fails leaves the old revision usable. Nothing the listing does
    // not name is touched: a user's file beside the models is theirs. A plain file at the folder's place
    // is not ours to delete: that is an error.
    static std::unique_ptr<SetAside> prepareForDownload(const std::filesystem::path &at,
                                                        const std::string &revision,
                                                        const std::vector<std::string> &published);
    // Creates `at`, replacing plain files that stand in its way, but only below `within` (the
    // repository's cache folder): a file at or above `within`, or past a link below it, is an error,
    // never deleted.
    static void createDirectoryRobustly(const std::filesystem::path &at, const std::filesystem::path &within);

    static bool hasMatchingContent(const RemoteFile &file, const std::filesystem::path &at);
    static std::string hashFile(const std::filesystem::path &at, platform::crypto::Digest &state);

    // Both look inside bundles (ModelCompleteness): a bundle's folder appears before its files do.
    static std::vector<std::string> missingModels(const std::filesystem::path &at, const NameSet &models);
    static std::vector<std::string> incompleteFiles(const std::filesystem::path &at,
                                                    const NameSet &requiredFiles);
    // "relative/path (local/listed bytes)" for every listed file whose local copy is shorter.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile> &remote,
                                                    const std::filesystem::path &at,
                                                    const std::optional<std::string> &subPath);
    // The same for every listed file whose local copy is longer (a file listed as empty included).
    static std::vector<std::string> oversizedFiles(const std::vector<RemoteFile> &remote,
                                                   const std::filesystem::path &at,
                                                   const std::optional<std::string> &subPath);
    // Throws FileError unless `at` is a folder holding "coremldata.bin".
    static void validateCompiledModelLayout(const std::filesystem::path &at, const std::string &name);
    // Deletes the folder (see removeCacheFolder); never fails (a failure is logged). Refuses folders that
    // cannot be a model cache (the file-system root, the home folder or a folder above it, relative paths).
    static void purgeCorruptedCache(const std::filesystem::path &at);

    static bool isMissingFile(const std::exception_ptr &error);
    static std::optional<FileAttributes> attributesIfPresent(const std::filesystem::path &at);

    static std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path &at,
                                                             const std::string &revision);
    // Keeps the legacy files that match the listing, sets aside the listed ones that do not (put back,
    // with the marker cleared, unless the caller discards them once the new revision is in), writes the
    // marker. Files the listing does not name are the user's and stay. Nothing when no legacy folder.
    static std::unique_ptr<SetAside> adoptLegacyCache(const std::filesystem::path &at,
                                                      const std::string &revision,
                                                      const std::vector<RemoteFile> &files,
                                                      const std::optional<std::string> &subPath);
    // Whether the folder at `at` is itself a bundle (a compiled model or a model package): one model,
    // kept or set aside whole.
    static bool isBundle(const std::filesystem::path &at);
    // The places of the published paths below `at`: a bundle whole, nothing past a link inside `at`
    // (that is the user's), nothing outside.
    static std::vector<std::filesystem::path> publishedPlaces(const std::filesystem::path &at,
                                                              const std::vector<std::string> &published);

    // Marker helpers shared with the loaders.
    enum class MarkerState { unreadable, notUTF8, text };
    struct Marker {
        MarkerState state = MarkerState::unreadable;
        std::string text; // trimmed, when state is text
    };
    static Marker readRevisionMarker(const std::filesystem::path &folder);
    // Trusted when the marker names the revision, or when there is no marker and the revision is "main".
    static bool isRevisionTrusted(const std::filesystem::path &folder, const std::string &revision);
    static void writeRevisionMarker(const std::filesystem::path &folder, const std::string &revision);

    // The hub path without the leading sub-folder and "/".
    static std::string relativeToSubPath(const std::string &path, const std::optional<std::string> &subPath);
    // `folder` lies strictly below `root` (lexically, no ".." left after normalising).
    static bool isStrictlyInside(const std::filesystem::path &folder, const std::filesystem::path &root);

    enum class Removal { removed, absent, refused, failed };
    // Deletes a cache folder with all its contents. A folder linked to another disk is the user's
    // choice of place: what the link names is emptied and the link stays, unless it names a folder
    // that cannot be a model cache (the home folder or above, ...), which is refused with a warning.
    static Removal removeCacheFolder(const std::filesystem::path &at, std::error_code &error);
    // Deletes `relative` below `root` with all its contents; a link there goes, never what it names.
    // Refuses, with a warning, a path that leaves `root` or passes through a link below it: a user may
    // link parts of the cache elsewhere, and what lies there is theirs. `root` itself may be a link.
    // `error` holds the cause of a failure.
    static Removal removeInside(const std::filesystem::path &root, const std::filesystem::path &relative,
                                std::error_code &error);

    static const AppLogger &logger();
};

} // namespace DuzezorEduzu
