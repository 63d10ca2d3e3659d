#include "DuzezorEduzu/Shared/Download/ModelCache.h"

#include "platform/sys/RegularFile.h"

#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/FileError.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "platform/sys/UserFolders.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

// Lexically normal, without a trailing separator.
fs::path normalised(const fs::path &path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

// White space and line breaks of any kind (Unicode White_Space), as editors and tools leave them.
std::string trimmed(std::string_view text) {
    return platform::text::UnicodeText::trimmedWhiteSpace(text);
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// None for anything that cannot be read as a file: a folder or FIFO in its place (opening a FIFO
// would wait for a writer), no permission, a failing read.
std::optional<std::string> readWhole(const fs::path &file) {
    if (!platform::sys::isRegularFile(file))
        return std::nullopt;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string content((std::istreambuf_iterator<char>(in)), {});
        if (in.bad())
            return std::nullopt;
        return content;
    } catch (const std::exception &) {
        return std::nullopt; // the stream reports some read errors by throwing
    }
}

void throwIfError(const std::error_code &error, const std::string &what, const fs::path &path) {
    if (error)
        throw fs::filesystem_error(what, path, error);
}

bool pathExists(const fs::path &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A cache folder the user linked to another disk: the link is their choice and stays.
bool isLinkToFolder(const fs::path &path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error)) && fs::is_directory(path, error);
}

// Empties the folder a link names, leaving the link.
void emptyLinkedFolder(const fs::path &link, std::error_code &error) {
    for (fs::directory_iterator entry(link, error), end; !error && entry != end; entry.increment(error)) {
        fs::remove_all(entry->path(), error);
        if (error)
            return;
    }
}

// The file-system root, relative paths, and the user's home, Application Support or caches folder or
// one above them are never a model cache.
bool cannotBeACache(const fs::path &folder) {
    const fs::path target = normalised(folder);
    const auto isAtOrAbove = [&](const fs::path &other) {
        if (other.empty())
            return false;
        const fs::path normal = normalised(other);
        return normal == target || ModelCache::isStrictlyInside(normal, target);
    };
    return !target.is_absolute() || !target.has_relative_path() ||
           std::any_of(target.begin(), target.end(), [](const fs::path &part) { return part == ".."; }) ||
           isAtOrAbove(platform::sys::homeDirectory()) ||
           isAtOrAbove(platform::sys::applicationSupportDirectory()) ||
           isAtOrAbove(platform::sys::cachesDirectory());
}

// Removes what is at `at`; something that went away meanwhile counts as absent, not as a failure.
ModelCache::Removal removeTree(const fs::path &at, std::error_code &error) {
    fs::remove_all(at, error);
    if (!error)
        return ModelCache::Removal::removed;
    if (error == std::errc::no_such_file_or_directory) {
        error.clear();
        return ModelCache::Removal::absent;
    }
    return ModelCache::Removal::failed;
}

bool isBundleName(const fs::path &part) {
    const fs::path extension = part.extension();
    return extension == ".mlmodelc" || extension == ".mlpackage";
}

// The places the listed paths occupy in the folder: a bundle whole, any other file itself. Never one
// past a link below the folder: what lies there is the user's.

} // namespace

const AppLogger &ModelCache::logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

bool ModelCache::isBundle(const fs::path &at) {
    return isBundleName(normalised(at).filename());
}

std::vector<fs::path> ModelCache::publishedPlaces(const fs::path &at,
                                                  const std::vector<std::string> &published) {
    std::set<fs::path> places;
    for (const auto &path : published) {
        fs::path place = at;
        bool linked = false;
        for (const auto &part : fs::path(path).lexically_normal()) {
            if (place != at) {
                std::error_code error;
                linked = linked || fs::is_symlink(fs::symlink_status(place, error));
            }
            place /= part;
            if (isBundleName(part))
                break;
        }
        if (!linked && isStrictlyInside(place, at))
            places.insert(place);
    }
    return {places.begin(), places.end()};
}

ModelCache::Marker ModelCache::readRevisionMarker(const fs::path &folder) {
    auto content = readWhole(folder / revisionMarkerName);
    if (!content)
        return {};
    if (!isValidUTF8(*content))
        return {MarkerState::notUTF8, {}};
    return {MarkerState::text, trimmed(*content)};
}

bool ModelCache::isRevisionTrusted(const fs::path &folder, const std::string &revision) {
    const Marker marker = readRevisionMarker(folder);
    switch (marker.state) {
    case MarkerState::unreadable:
        return revision == "main";
    case MarkerState::notUTF8:
        return false;
    case MarkerState::text:
        return marker.text == trimmed(revision);
    }
    return false;
}

void ModelCache::writeRevisionMarker(const fs::path &folder, const std::string &revision) {
    const fs::path target = folder / revisionMarkerName;
    // One temporary file per writer: two threads or processes marking the same folder must not
    // truncate or rename each other's half-written file.
    const fs::path temporary = folder / (std::string(revisionMarkerName) + ".tmp-" +
                                         std::to_string(::getpid()) + "-" + temporaryName("tmp"));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << revision << '\n';
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw FileError(FileError::Code::fileWriteUnknown, target,
                            "Could not write the revision marker at " + target.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("Could not write the revision marker", target, error);
    }
}

std::unique_ptr<SetAside> ModelCache::prepareForDownload(const fs::path &at, const std::string &revision,
                                                         const std::vector<std::string> &published) {
    std::error_code statusError;
    const auto status = fs::status(at, statusError);
    if (fs::exists(status) && !fs::is_directory(status))
        throw FileError(FileError::Code::fileWriteUnknown, at,
                        "Model cache folder is not a directory: " + at.string());
    if (!fs::exists(status) && pathExists(at))
        throw FileError(FileError::Code::fileWriteUnknown, at,
                        "Model cache folder is a broken link: " + at.string());

    const Marker marker = readRevisionMarker(at);
    const bool keep = (marker.state == MarkerState::unreadable && revision == "main") ||
                      (marker.state == MarkerState::text && marker.text == trimmed(revision));
    std::error_code error;
    const bool existed = fs::exists(status);
    if (!keep && existed && isBundle(at) && !isLinkToFolder(at)) {
        // A bundle is one model: the old one goes aside whole, never mixed with the new one's files.
        auto aside = std::make_unique<SetAside>(std::vector<fs::path>{at}, &logger());
        fs::create_directories(at, error);
        throwIfError(error, "Could not create the model cache folder", at);
        if (revision != "main")
            writeRevisionMarker(at, revision);
        return aside;
    }
    fs::create_directories(at, error);
    throwIfError(error, "Could not create the model cache folder", at);
    if (keep)
        return nullptr;
    // A folder linked to another disk is the user's choice of place; one that names their home is no cache.
    if (isLinkToFolder(at)) {
        const fs::path named = fs::canonical(at, error);
        throwIfError(error, "Could not resolve the model cache folder", at);
        if (cannotBeACache(named))
            throw FileError(FileError::Code::fileWriteUnknown, at,
                            "Model cache folder links to a folder that is no model cache: " + at.string());
    }
    std::unique_ptr<SetAside> aside;
    if (existed) {
        std::vector<fs::path> items{at / revisionMarkerName};
        for (const auto &item : publishedPlaces(at, published)) {
            items.push_back(item);
            const fs::path partial = FileDownloader::partialFile(item);
            items.push_back(partial);
            items.push_back(FileDownloader::validatorFile(partial));
        }
        aside = std::make_unique<SetAside>(items, &logger());
    }
    if (revision != "main")
        writeRevisionMarker(at, revision);
    return aside;
}

void ModelCache::createDirectoryRobustly(const fs::path &at, const fs::path &within) {
    std::error_code error;
    if (fs::is_directory(at, error))
        return;

    const fs::path target = normalised(at);
    const fs::path boundary = normalised(within);
    const bool belowBoundary = target == boundary || isStrictlyInside(target, boundary);

    fs::path current = target.root_path();
    fs::path relativeSoFar;
    for (const auto &component : target.relative_path()) {
        if (component.empty())
            continue;
        current /= component;
        std::error_code statusError;
        const auto status = fs::status(current, statusError);
        if (fs::is_directory(status))
            continue;
        if (!fs::exists(status) && !pathExists(current)) {
            fs::create_directories(target, error);
            throwIfError(error, "Could not create folder", target);
            return;
        }
        // Something that is not a folder stands in the way.
        if (!belowBoundary || !isStrictlyInside(current, boundary))
            throw FileError(FileError::Code::fileWriteUnknown, current,
                            "Cannot create folder " + target.string() + ": " + current.string() +
                                " is not a directory");
        // Never past a link below the cache folder: the file there is the user's.
        if (removeInside(boundary, current.lexically_relative(boundary), error) == Removal::refused)
            throw FileError(FileError::Code::fileWriteUnknown, current,
                            "Cannot create folder " + target.string() + ": " + current.string() +
                                " is not a directory");
        logger().warning("Removing file blocking directory creation: " + current.string());
        throwIfError(error, "Could not remove file blocking directory creation", current);
        fs::create_directory(current, error);
        throwIfError(error, "Could not create folder", current);
    }
}

void ModelCache::purgeCorruptedCache(const fs::path &at) {
    if (cannotBeACache(at)) {
        logger().warning("Refusing to delete " + at.string() + ": not a model cache folder");
        return;
    }
    if (!pathExists(at))
        return;
    std::error_code error;
    if (!fs::is_directory(at, error)) {
        // A plain file (or a link to one) where the cache folder should be is not ours to delete.
        logger().warning("Refusing to delete " + at.string() + ": not a model cache folder");
        return;
    }
    switch (removeCacheFolder(at, error)) {
    case Removal::removed:
        logger().info("Successfully deleted corrupted cache at " + at.string());
        return;
    case Removal::absent:
    case Removal::refused:
        return;
    case Removal::failed:
        logger().warning("Failed to delete cache: " + error.message());
        logger().info("Will attempt to overwrite during re-download");
        return;
    }
}

ModelCache::Removal ModelCache::removeCacheFolder(const fs::path &at, std::error_code &error) {
    error.clear();
    if (!pathExists(at))
        return Removal::absent;
    if (isLinkToFolder(at)) {
        const fs::path named = fs::canonical(at, error);
        if (error)
            return Removal::failed;
        if (cannotBeACache(named)) {
            logger().warning("Refusing to empty " + at.string() + ": it links to " + named.string() +
                             ", which is no model cache");
            return Removal::refused;
        }
        emptyLinkedFolder(at, error);
        return error ? Removal::failed : Removal::removed;
    }
    return removeTree(at, error);
}

std::string ModelCache::relativeToSubPath(const std::string &path,
                                          const std::optional<std::string> &subPath) {
    if (subPath && !subPath->empty() && path.size() > subPath->size() &&
        path.compare(0, subPath->size(), *subPath) == 0 && path[subPath->size()] == '/')
        return path.substr(subPath->size() + 1);
    return path;
}

bool ModelCache::isStrictlyInside(const fs::path &folder, const fs::path &root) {
    const fs::path a = normalised(folder);
    const fs::path b = normalised(root);
    if (a.is_absolute() != b.is_absolute())
        return false;
    const fs::path relative = a.lexically_relative(b);
    if (relative.empty() || relative == ".")
        return false;
    for (const auto &part : relative)
        if (part == "..")
            return false;
    return true;
}

ModelCache::Removal ModelCache::removeInside(const fs::path &root, const fs::path &relative,
                                             std::error_code &error) {
    error.clear();
    const fs::path item = root / relative;
    if (relative.is_absolute() || !isStrictlyInside(item, root)) {
        logger().warning("Refusing to delete " + item.string() + ": not inside " + root.string());
        return Removal::refused;
    }
    const fs::path inside = normalised(item).lexically_relative(normalised(root));
    const fs::path target = root / inside;
    fs::path current = root;
    for (const auto &part : inside.parent_path()) {
        current /= part;
        const auto status = fs::symlink_status(current, error);
        if (fs::is_symlink(status)) {
            if (!pathExists(target)) {
                error.clear();
                return Removal::absent;
            }
            logger().warning("Refusing to delete " + target.string() + ": " + current.string() +
                             " is a symbolic link");
            return Removal::refused;
        }
        if (status.type() == fs::file_type::none)
            return Removal::failed;
        if (!fs::is_directory(status)) {
            error.clear();
            return Removal::absent; // nothing lies below a missing folder or a file
        }
    }
    const auto status = fs::symlink_status(target, error);
    if (status.type() == fs::file_type::none)
        return Removal::failed;
    error.clear();
    if (!fs::exists(status))
        return Removal::absent;
    return removeTree(target, error);
}

} // namespace DuzezorEduzu
