#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Download/BackgroundObserver.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "platform/crypto/Digest.h"
#include "platform/net/URLComponents.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace DuzezorEduzu::KokoroAneV3Assets {

namespace fs = std::filesystem;

std::string Pins::manifestSHA256(KokoroAneVariant variant) const {
    switch (variant) {
    case KokoroAneVariant::english:
        return englishManifestSHA256;
    case KokoroAneVariant::mandarin:
        return mandarinManifestSHA256;
    case KokoroAneVariant::japanese:
        return japaneseManifestSHA256;
    default:
        return {};
    }
}

std::optional<VariantInfo> info(KokoroAneVariant variant) {
    for (const auto &row : variants)
        if (row.variant == variant)
            return row;
    return std::nullopt;
}

void validateVariant(KokoroAneVariant variant) {
    if (!info(variant))
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 currently supports English, Japanese and Mandarin");
}

fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path> &directory) {
    validateVariant(variant);
    const fs::path root = directory ? callerFolder(*directory) : TtsCacheDirectory::ensure() / "Models";
    return root / std::string(folderStem) / std::string(info(variant)->code);
}

std::string_view prefix(KokoroAneVariant variant) {
    validateVariant(variant);
    return info(variant)->prefix;
}

std::string remoteURL(const std::string &remotePath, const std::string &revision) {
    validatePath(remotePath);
    try {
        return HubAddress::file(repoId, revision, remotePath);
    } catch (const ModelRegistry::Error &) {
        throw KokoroAneError::downloadFailed("Invalid asset URL");
    }
}

std::vector<std::uint8_t> fetch(const std::string &remotePath, const std::string &revision,
                                const HubFileCheck &check, const ModelHub::CallOptions &options) {
    const std::string url = remoteURL(remotePath, revision);
    return ModelHub::fetchFile(url, std::string(downloadLabelPrefix) + remotePath, downloadAttempts,
                               downloadBackoff, check, options);
}

void validatePath(const std::string &path) {
    auto unsafe = [&] { return KokoroAneError::downloadFailed("Unsafe asset path: " + path); };
    if (path.empty() || path.front() == '/' || path.find_first_of("\\?#%") != std::string::npos)
        throw unsafe();
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..")
            throw unsafe();
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

namespace {

// What a file must be: its size, and the digest of its content (or of git's blob form of it).
struct V3Expectation {
    std::uint64_t size = 0;
    bool gitBlob = false;
    std::string hex;
};

std::optional<V3Expectation> v3Expected(const File &file) {
    if (file.bytes < 0)
        return std::nullopt;
    return V3Expectation{static_cast<std::uint64_t>(file.bytes), false, file.sha256};
}

std::optional<V3Expectation> v3Expected(const TreeFile &file) {
    if (!file.size || *file.size < 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(*file.size);
    if (file.lfs)
        return V3Expectation{size, false, file.lfs->oid};
    if (!file.oid)
        return std::nullopt;
    return V3Expectation{size, true, *file.oid};
}

platform::crypto::Digest v3StartDigest(const V3Expectation &expected) {
    platform::crypto::Digest digest(expected.gitBlob ? platform::crypto::Digest::Algorithm::sha1
                                                     : platform::crypto::Digest::Algorithm::sha256);
    if (expected.gitBlob) {
        // git's blob id: "blob <size>\0" then the content.
        const std::string header = "blob " + std::to_string(expected.size);
        digest.update(header.data(), header.size() + 1);
    }
    return digest;
}

bool v3BytesMatch(std::span<const std::uint8_t> bytes, const std::optional<V3Expectation> &expected) {
    if (!expected || expected->size != bytes.size())
        return false;
    auto digest = v3StartDigest(*expected);
    digest.update(bytes.data(), bytes.size());
    return digest.finalizeHex() == expected->hex;
}

// Streamed in blocks after a size check, so a file of the wrong size is never read.
bool v3FileMatches(const fs::path &path, const std::optional<V3Expectation> &expected) {
    if (!expected || !platform::sys::isRegularFile(path))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_size) == expected->size;
    if (good) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        auto digest = v3StartDigest(*expected);
        std::vector<std::uint8_t> block(std::size_t{1} << 20);
        std::uint64_t total = 0;
        while (true) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                good = got == 0;
                break;
            }
            digest.update(block.data(), static_cast<std::size_t>(got));
            total += static_cast<std::uint64_t>(got);
        }
        good = good && total == expected->size && digest.finalizeHex() == expected->hex;
    }
    ::close(fd);
    return good;
}

// The digest of a file as it streams in; a resumed transfer first takes the kept part from the partial
// file. A kept part that cannot be read leaves the digest failed, so the content is refused.
class V3StreamedDigest {
public:
    explicit V3StreamedDigest(std::optional<V3Expectation> expected) : expected_(std::move(expected)) {}

    ContentObserver observer(const fs::path &partial) {
        return {[this, partial](std::int64_t offset) { restart(partial, offset); },
                [this](const char *data, std::size_t size) {
                    total_ += size;
                    if (!digest_)
                        return;
                    try {
                        digest_->update(data, size);
                    } catch (const std::exception &) {
                        digest_.reset();
                    }
                }};
    }

    bool matches() {
        return expected_ && digest_ && total_ == expected_->size && digest_->finalizeHex() == expected_->hex;
    }

private:
    void restart(const fs::path &partial, std::int64_t offset) {
        total_ = 0;
        digest_.reset();
        if (!expected_)
            return;
        try {
            digest_.emplace(v3StartDigest(*expected_));
            if (offset > 0 && !hashKeptPart(partial, static_cast<std::uint64_t>(offset)))
                digest_.reset();
        } catch (const std::exception &) {
            digest_.reset();
        }
    }

    bool hashKeptPart(const fs::path &partial, std::uint64_t length) {
        std::ifstream kept(partial, std::ios::binary);
        std::vector<char> block(std::size_t{1} << 20);
        while (length > 0 && kept) {
            kept.read(block.data(),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(length, block.size())));
            const auto got = static_cast<std::uint64_t>(kept.gcount());
            digest_->update(block.data(), got);
            total_ += got;
            length -= got;
        }
        return length == 0;
    }

    std::optional<V3Expectation> expected_;
    std::optional<platform::crypto::Digest> digest_;
    std::uint64_t total_ = 0;
};

bool v3FetchInto(const std::string &remotePath, const std::string &revision, const fs::path &local,
                 std::optional<V3Expectation> expected, const ModelHub::CallOptions &options) {
    V3StreamedDigest digest(std::move(expected));
    BackgroundObserver hashing(digest.observer(local.string() + ".partial"));
    fs::create_directories(local.parent_path());
    return ModelHub::fetchFileInto(
        remoteURL(remotePath, revision), std::string(downloadLabelPrefix) + remotePath, local,
        downloadAttempts, downloadBackoff, hashing.front(),
        [&] {
            hashing.drain();
            return digest.matches();
        },
        options);
}

} // namespace

bool fetchInto(const std::string &remotePath, const std::string &revision, const fs::path &local,
               const File &file, const ModelHub::CallOptions &options) {
    return v3FetchInto(remotePath, revision, local, v3Expected(file), options);
}

bool fetchInto(const std::string &remotePath, const std::string &revision, const fs::path &local,
               const TreeFile &file, const ModelHub::CallOptions &options) {
    return v3FetchInto(remotePath, revision, local, v3Expected(file), options);
}

bool matches(std::span<const std::uint8_t> bytes, const File &file) {
    return v3BytesMatch(bytes, v3Expected(file));
}

bool matches(std::span<const std::uint8_t> bytes, const TreeFile &file) {
    return v3BytesMatch(bytes, v3Expected(file));
}

bool localFileMatches(const fs::path &path, const File &file) {
    return v3FileMatches(path, v3Expected(file));
}

bool localFileMatches(const fs::path &path, const TreeFile &file) {
    return v3FileMatches(path, v3Expected(file));
}

void refuseDamagedCopyOffline(const std::vector<fs::path> &copies, const std::string &what,
                              const std::string &reason) {
    if (!ModelHub::offlineMode())
        return;
    std::vector<fs::path> present;
    for (const auto &copy : copies) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(copy, error)))
            present.push_back(copy);
    }
    if (present.empty())
        return;
    CachedCopy::refuseOffline(std::string(downloadLabelPrefix) + what, present,
                              std::make_exception_ptr(KokoroAneError::downloadFailed(reason)),
                              ModelHub::logger());
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
