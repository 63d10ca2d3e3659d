// What a cache folder holds: file attributes and content checks against the hub's listing, and the
// completeness of the required models.
#include "DuzezorEduzu/Shared/Download/ModelCache.h"

#include "platform/sys/RegularFile.h"

#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/FileError.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

std::optional<ModelCache::FileAttributes> ModelCache::attributesIfPresent(const fs::path &at) {
    std::error_code error;
    const auto status = fs::symlink_status(at, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return std::nullopt;
        throw fs::filesystem_error("Could not read attributes", at, error);
    }
    if (!fs::exists(status))
        return std::nullopt;
    FileAttributes attributes;
    attributes.type = status.type();
    if (status.type() == fs::file_type::regular) {
        const auto size = fs::file_size(at, error);
        if (error) {
            if (error == std::errc::no_such_file_or_directory)
                return std::nullopt;
            throw fs::filesystem_error("Could not read attributes", at, error);
        }
        attributes.size = size;
    }
    return attributes;
}

bool ModelCache::isMissingFile(const std::exception_ptr &error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const FileError &fileError) {
            return fileError.code() == FileError::Code::noSuchFile ||
                   fileError.code() == FileError::Code::fileReadNoSuchFile;
        } catch (const std::system_error &systemError) {
            return systemError.code() == std::errc::no_such_file_or_directory;
        } catch (const DomainError &domainError) {
            if (domainError.domain() == DomainError::cocoaDomain &&
                (domainError.code() == 4 || domainError.code() == 260))
                return true;
            if (domainError.domain() == "NSPOSIXErrorDomain" && domainError.code() == ENOENT)
                return true;
            current = domainError.underlying();
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::string ModelCache::hashFile(const fs::path &at, platform::crypto::Digest &state) {
    platform::sys::requireRegularFile(at);
    std::FILE *file = std::fopen(at.c_str(), "rb");
    if (!file)
        throw fs::filesystem_error("Could not open file for hashing", at,
                                   std::error_code(errno, std::generic_category()));
    std::vector<char> chunk(1 << 20);
    while (true) {
        const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
        if (count > 0)
            state.update(chunk.data(), count);
        if (count < chunk.size()) {
            if (std::ferror(file)) {
                const int code = errno;
                std::fclose(file);
                throw fs::filesystem_error("Could not read file for hashing", at,
                                           std::error_code(code ? code : EIO, std::generic_category()));
            }
            break;
        }
    }
    std::fclose(file);
    return state.finalizeHex();
}

bool ModelCache::hasMatchingContent(const RemoteFile &file, const fs::path &at) {
    if (!file.contentID)
        return false;
    const auto attributes = attributesIfPresent(at);
    if (!attributes || attributes->type != fs::file_type::regular || !attributes->size)
        return false;
    const auto localSize = *attributes->size;
    if (file.size >= 0 && static_cast<std::uintmax_t>(file.size) != localSize)
        return false;

    std::string expected = file.contentID->value;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool isSHA1 = file.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    if (expected.size() != (isSHA1 ? 40u : 64u))
        return false;
    if (!std::all_of(expected.begin(), expected.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;

    try {
        std::string actual;
        if (isSHA1) {
            platform::crypto::SHA1 state;
            const std::string header = "blob " + std::to_string(localSize);
            state.update(header.data(), header.size() + 1); // git's header ends with a zero byte
            actual = hashFile(at, state);
        } else {
            platform::crypto::SHA256 state;
            actual = hashFile(at, state);
        }
        return actual == expected;
    } catch (...) {
        if (isMissingFile(std::current_exception()))
            return false;
        throw;
    }
}

std::vector<std::string> ModelCache::missingModels(const fs::path &at, const NameSet &models) {
    return ModelCompleteness::incompleteItems(at, models);
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path &at, const NameSet &requiredFiles) {
    return ModelCompleteness::incompleteItems(at, requiredFiles);
}

namespace {

// "relative/path (local/listed bytes)" for every listed file of a known size whose local copy (a missing
// one counting as 0 bytes) is smaller (`larger` false) or larger (`larger` true), sorted.
std::vector<std::string> filesOfOtherSize(const std::vector<RemoteFile> &remote, const fs::path &at,
                                          const std::optional<std::string> &subPath, bool larger) {
    std::vector<std::string> lines;
    for (const auto &file : remote) {
        if (file.size < (larger ? 0 : 1))
            continue;
        const std::string relative = ModelCache::relativeToSubPath(file.path, subPath);
        std::int64_t localSize = 0;
        if (RemoteFile::isSafeRelativePath(relative)) {
            std::error_code error;
            const auto size = fs::file_size(at / relative, error);
            if (!error)
                localSize = static_cast<std::int64_t>(size);
        }
        if (larger ? localSize > file.size : localSize < file.size)
            lines.push_back(relative + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) +
                            " bytes)");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile> &remote,
                                                     const fs::path &at,
                                                     const std::optional<std::string> &subPath) {
    return filesOfOtherSize(remote, at, subPath, false);
}

std::vector<std::string> ModelCache::oversizedFiles(const std::vector<RemoteFile> &remote,
                                                    const fs::path &at,
                                                    const std::optional<std::string> &subPath) {
    return filesOfOtherSize(remote, at, subPath, true);
}

void ModelCache::validateCompiledModelLayout(const fs::path &at, const std::string &name) {
    std::error_code error;
    const auto status = fs::status(at, error);
    if (!fs::exists(status))
        throw FileError(FileError::Code::noSuchFile, at, "Model file not found: " + name);
    if (!fs::is_directory(status))
        throw FileError(FileError::Code::fileReadCorruptFile, at, "Model path is not a directory: " + name);
    const fs::path marker = at / "coremldata.bin";
    if (!fs::exists(marker, error)) {
        logger().error("Missing coremldata.bin in " + name);
        throw FileError(FileError::Code::fileReadCorruptFile, marker,
                        "Missing coremldata.bin in model: " + name);
    }
}

} // namespace DuzezorEduzu
