// Completing a variant folder: manifest, V3 files, base models, vocabulary, default voice, and the
// manifest written last so its presence means the folder was complete once.
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "platform/crypto/SHA256.h"

#include <algorithm>
#include <set>

namespace DuzezorEduzu::KokoroAneV3Assets {

namespace fs = std::filesystem;

namespace {

std::string_view v3EnsureText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::string v3ReadOrEmpty(const fs::path &path) {
    try {
        return readFileContents(path);
    } catch (const std::exception &) {
        return {};
    }
}

void v3CheckStop(const ModelHub::CallOptions &options) {
    if (options.stop.stop_requested())
        throw CancellationError();
}

// A transfer cut short by the caller's stop request ends the call as a cancellation.
template <class Transfer> auto v3Cancellable(const ModelHub::CallOptions &options, Transfer transfer) {
    try {
        return transfer();
    } catch (...) {
        if (options.stop.stop_requested() && RetryPolicy::isCancellation(std::current_exception()))
            throw CancellationError();
        throw;
    }
}

// A small pinned file: a body other than the pinned one is refused before anything is stored.
std::vector<std::uint8_t> v3Download(const std::string &remotePath, const std::string &revision,
                                     const std::function<bool(std::string_view)> &pinned, const std::string &refusal,
                                     const ModelHub::CallOptions &options) {
    const auto check = HubFileCheck::ofBytes([&](std::string_view bytes) {
        if (!pinned(bytes))
            throw std::runtime_error(refusal);
    });
    try {
        return v3Cancellable(options, [&] { return fetch(remotePath, revision, check, options); });
    } catch (const UnusableBody &) {
        throw KokoroAneError::downloadFailed(refusal);
    }
}

// Model files are large: they stream straight to disk and are hashed as they arrive.
template <class Expected>
void v3DownloadInto(const std::string &remotePath, const std::string &revision, const fs::path &local,
                    const Expected &expected, const std::string &shownPath,
                    const ModelHub::CallOptions &options) {
    if (!v3Cancellable(options, [&] { return fetchInto(remotePath, revision, local, expected, options); }))
        throw KokoroAneError::downloadFailed("Checksum mismatch: " + shownPath);
}

void v3CheckDependencies(const Manifest &manifest, const VariantInfo &row, const Pins &pins) {
    const auto &base = manifest.base;
    const std::set<std::string> models(base.models.begin(), base.models.end());
    const std::set<std::string> expected(originalBaseModels.begin(), originalBaseModels.end());
    if (manifest.language != row.code || base.repoId != repoId || base.revision != pins.baseRevision ||
        base.directory != row.baseDirectory || models != expected)
        throw KokoroAneError::downloadFailed("Unexpected v3 checkpoint dependencies");
}

} // namespace

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path> &directory,
                const ModelHub::CallOptions &options, const Pins &pins) {
    validateVariant(variant);
    const VariantInfo row = *info(variant);
    const fs::path folder = cacheDirectory(variant, directory);
    fs::create_directories(folder);
    // One caller checks and fetches the variant's set at a time: the others find what it fetched.
    const DestinationLock lock(folder, options.stop);

    // The manifest: the local copy when it carries the pinned digest, else a download that must.
    const std::string pinnedManifest = pins.manifestSHA256(variant);
    const std::string remotePrefix(row.prefix);
    std::string manifestBytes = v3ReadOrEmpty(folder / "manifest.json");
    if (platform::crypto::SHA256::hex(manifestBytes) != pinnedManifest) {
        refuseDamagedCopyOffline({folder / "manifest.json"}, "manifest.json",
                                 "Invalid pinned v3 manifest checksum");
        const auto downloaded = v3Download(
            remotePrefix + "/manifest.json", pins.v3Revision,
            [&](std::string_view bytes) { return platform::crypto::SHA256::hex(bytes) == pinnedManifest; },
            "Invalid pinned v3 manifest checksum", options);
        manifestBytes.assign(downloaded.begin(), downloaded.end());
    }
    const Manifest manifest = Manifest::decode(manifestBytes);
    v3CheckDependencies(manifest, row, pins);

    for (const auto &file : selectedFiles(manifest)) {
        v3CheckStop(options);
        const fs::path local = folder / file.path;
        if (localFileMatches(local, file))
            continue;
        refuseDamagedCopyOffline({local}, file.path, "Checksum mismatch: " + file.path);
        v3DownloadInto(remotePrefix + "/" + file.path, pins.v3Revision, local, file, file.path, options);
    }

    const std::size_t directoryLength = manifest.base.directory.size() + 1;
    BaseIndex base = readBaseIndex(manifest, folder, options, pins, BaseListing::cachedOrRenewed);
    for (std::size_t i = 0; i < base.files.size(); ++i) {
        v3CheckStop(options);
        const TreeFile &entry = base.files[i];
        // Kept paths start with "<directory>/<package>/", so the local copy stays inside "base/".
        const fs::path local = folder / "base" / entry.path.substr(directoryLength);
        if (localFileMatches(local, entry))
            continue;
        refuseDamagedCopyOffline({local}, entry.path, "Checksum mismatch: " + entry.path);
        if (v3Cancellable(options,
                          [&] { return fetchInto(entry.path, pins.baseRevision, local, entry, options); }))
            continue;
        // A cached entry the download cannot match may be the damaged part: a fresh listing that differs
        // from the cache is taken up from the start, one that agrees confirms the mismatch.
        if (base.fromCache) {
            BaseIndex fresh = readBaseIndex(manifest, folder, options, pins, BaseListing::fromHub);
            if (fresh.files != base.files) {
                base = std::move(fresh);
                i = static_cast<std::size_t>(-1);
                continue;
            }
        }
        throw KokoroAneError::downloadFailed("Checksum mismatch: " + entry.path);
    }

    if (variant == KokoroAneVariant::english) {
        const std::string vocab = v3ReadOrEmpty(folder / "vocab.json");
        auto pinnedVocab = [&](std::string_view bytes) {
            return static_cast<std::int64_t>(bytes.size()) == pins.englishVocabBytes &&
                   platform::crypto::SHA256::hex(bytes) == pins.englishVocabSHA256;
        };
        if (!pinnedVocab(vocab)) {
            refuseDamagedCopyOffline({folder / "vocab.json"}, "vocab.json", "Invalid English vocab checksum");
            const auto bytes = v3Download(std::string(englishVocabPath), pins.baseRevision, pinnedVocab,
                                          "Invalid English vocab checksum", options);
            writeCachedFile(folder / "vocab.json", v3EnsureText(bytes));
        }
    }

    ensureVoice(std::string(row.defaultVoice), variant, folder, options, pins);

    writeCachedFile(folder / "manifest.json", manifestBytes);
    return folder;
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
