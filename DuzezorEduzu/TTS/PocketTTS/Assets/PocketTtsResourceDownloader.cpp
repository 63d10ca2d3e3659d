#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/SiblingName.h"

#include <exception>
#include <stdexcept>

namespace DuzezorEduzu::PocketTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

namespace PocketNames = ModelNames::PocketTTS;

const AppLogger &downloaderLogger() {
    static const AppLogger logger("PocketTtsResourceDownloader");
    return logger;
}

std::string downloaderPrecisionName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

fs::path downloaderCacheRoot(const std::optional<fs::path> &directory) {
    return directory ? callerFolder(*directory) : TtsCacheDirectory::ensure();
}

// Whatever stands at the place counts, a dangling link as well.
bool downloaderExists(const fs::path &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Where a fetched file is stored: a link to the user's own file keeps leading there and that file is
// replaced; anything else at the place (a link that leads nowhere, a pipe, a folder) is the cache's to
// replace, never a way to write outside it or into a pipe.
fs::path downloaderDestination(const fs::path &local) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(local, error)) && platform::sys::isRegularFile(local)) {
        const fs::path linked = fs::canonical(local, error);
        if (!error)
            return linked;
    }
    return local;
}

// One plain GET of a repository file at "main", checked by its reader where it is stored, so the copy
// checked is the one later calls trust, written once. Returns the number of bytes stored.
std::size_t downloaderFetchFile(const std::string &repoPath, const std::string &label, const fs::path &local,
                                const std::optional<std::string> &announcement, std::stop_token stop,
                                const HubFileCheck &check) {
    const std::string url = HubAddress::file(remotePath(Repo::pocketTts), "main", repoPath);
    if (announcement)
        downloaderLogger().info(*announcement);
    try {
        return AssetDownloader::fetchInto(url, label, HFClient::session(), downloaderLogger(), check,
                                          downloaderDestination(local), stop);
    } catch (const AssetDownloader::UnusableBody &error) {
        throw PocketTTSError::downloadFailed(error.what());
    }
}

// The sizes at which the readers take a backfilled file: bos_before_voice.bin holds 1024 floats (bytes
// past the last whole float ignored), each projection file exactly 32768.
struct BackfillSize {
    std::uintmax_t floats;
    bool trailingBytes;

    bool fits(std::uintmax_t bytes) const {
        return trailingBytes ? bytes / 4 == floats : bytes == floats * 4;
    }
};
constexpr BackfillSize bosBeforeVoiceSize{1024, true};
constexpr BackfillSize projectionSize{projectionFloatCount, false};

// Whether the cached file is one its reader takes. One of another size (a bad body stored by an earlier
// fetch) is fetched again instead of failing every later load until it is deleted by hand.
bool backfillUsable(const fs::path &file, BackfillSize size) {
    if (!platform::sys::isRegularFile(file))
        return false;
    std::error_code error;
    const auto bytes = fs::file_size(file, error);
    return !error && size.fits(bytes);
}

// Refuses a received body its reader would not take, before it replaces anything.
HubFileCheck backfillCheck(const std::string &name, BackfillSize size) {
    return HubFileCheck::ofBytes([name, size](std::string_view received) {
        if (!size.fits(received.size()))
            throw std::runtime_error(name + " holds " + std::to_string(received.size()) + " bytes, expected " +
                                     std::to_string(size.floats * 4) +
                                     (size.trailingBytes ? " or up to 3 more" : ""));
    });
}

std::string packRepoPath(PocketTtsLanguage language, const std::string &file) {
    return std::string(repoSubdirectory(language)) + "/" + file;
}

void removeUnusedFlowlmVariant(const fs::path &languageRoot, PocketTtsPrecision keeping) {
    const std::string name(keeping == PocketTtsPrecision::fp16 ? PocketNames::flowlmStepV2File
                                                               : PocketNames::flowlmStepFile());
    const auto path = languageRoot / name;
    if (!downloaderExists(path))
        return;
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        downloaderLogger().warning("Failed to remove unused PocketTTS variant " + name + ": " +
                                   error.message());
    else
        downloaderLogger().info("Removed unused PocketTTS variant on disk: " + name);
}

void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path &languageRoot, std::stop_token stop) {
    const auto folder = languageRoot / PocketNames::constantsBinDir;
    const auto target = folder / "bos_before_voice.bin";
    if (backfillUsable(target, bosBeforeVoiceSize))
        return;
    fs::create_directories(folder);
    const std::string pack(rawValue(language));
    const auto bytes = downloaderFetchFile(packRepoPath(language, "constants_bin/bos_before_voice.bin"),
                                           "bos_before_voice.bin (" + pack + ")", target,
                                           "Backfilling bos_before_voice.bin for cached " + pack + " pack...",
                                           stop, backfillCheck("bos_before_voice.bin", bosBeforeVoiceSize));
    downloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path &languageRoot, std::stop_token stop) {
    const auto folder = languageRoot / PocketNames::constantsBinDir;
    const auto target = folder / PocketNames::speakerProjWeightFile;
    if (backfillUsable(target, projectionSize))
        return;
    const std::string pack(rawValue(language));
    try {
        fs::create_directories(folder);
        const auto bytes = downloaderFetchFile(
            packRepoPath(language, "constants_bin/speaker_proj_weight.bin"),
            "speaker_proj_weight.bin (" + pack + ")", target, std::nullopt, stop,
            backfillCheck(std::string(PocketNames::speakerProjWeightFile), projectionSize));
        downloaderLogger().info("Backfilled speaker_proj_weight.bin for " + pack + " (" +
                                std::to_string(bytes) + " bytes)");
    } catch (...) {
        Cancellation::rethrowIfCancellation(std::current_exception(), stop);
        downloaderLogger().debug("No speaker_proj_weight.bin for " + pack + " (" +
                                 DownloadError::describe(std::current_exception()) +
                                 "); voice cloning there is unaffected or unsupported.");
    }
}

void ensureEncoderRecoverPinv(const fs::path &repoDir, std::stop_token stop) {
    const auto target = repoDir / PocketNames::encoderRecoverPinvFile;
    if (backfillUsable(target, projectionSize))
        return;
    fs::create_directories(repoDir);
    const std::string name(PocketNames::encoderRecoverPinvFile);
    const auto bytes = downloaderFetchFile(name, name, target,
                                           "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...",
                                           stop, backfillCheck(name, projectionSize));
    downloaderLogger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

void tryEnsureEncoderRecoverPinv(const fs::path &repoDir, std::stop_token stop) {
    try {
        ensureEncoderRecoverPinv(repoDir, stop);
    } catch (...) {
        Cancellation::rethrowIfCancellation(std::current_exception(), stop);
        downloaderLogger().warning(
            "Failed to fetch encoder_recover_pinv.bin: " + DownloadError::describe(std::current_exception()) +
            ". Non-English live voice cloning will not re-project correctly until it is "
            "available; other paths are unaffected.");
    }
}

bool packEncoderComplete(const fs::path &repoDir, const std::string &repoPath) {
    return ModelCompleteness::isComplete(repoDir, {repoPath});
}

} // namespace

fs::path repositoryFolder(const fs::path &root) {
    return root / PocketTtsConstants::defaultModelsSubdirectory / folderName(Repo::pocketTts);
}

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path> &directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const auto repoDir = repositoryFolder(downloaderCacheRoot(directory));
    const auto languageRoot = repoDir / repoSubdirectory(language);
    const auto required = PocketNames::requiredModels(precision, placement);
    const std::string pack(rawValue(language));
    const bool twentyFourLayers = transformerLayers(language) == 24;

    if (ModelCompleteness::isComplete(languageRoot, required)) {
        downloaderLogger().info("PocketTTS " + pack + " (" + downloaderPrecisionName(precision) +
                                ") models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        try {
            ensureBosBeforeVoice(language, languageRoot, options.stop);
        } catch (...) {
            Cancellation::rethrowIfCancellation(std::current_exception(), options.stop);
            downloaderLogger().warning(
                "Failed to backfill bos_before_voice.bin for " + pack + ": " +
                DownloadError::describe(std::current_exception()) +
                ". Cloned-voice v1 prefill will fail until this file is available; shipped "
                "snapshot voices are unaffected.");
        }
        if (twentyFourLayers) {
            ensureSpeakerProjWeight(language, languageRoot, options.stop);
            tryEnsureEncoderRecoverPinv(repoDir, options.stop);
        }
        return languageRoot;
    }

    const std::string subdirectory(repoSubdirectory(language));
    downloaderLogger().info("Downloading PocketTTS " + pack + " (" + downloaderPrecisionName(precision) +
                            ") language pack from HuggingFace (" + subdirectory + ")...");
    ModelHub::download(
        Repo::pocketTts, subdirectory, repoDir, DownloadConfig::defaultConfig(), std::move(progressHandler),
        [required](const std::string &path) { return shouldSkipAsset(path, required); }, std::nullopt,
        options);
    removeUnusedFlowlmVariant(languageRoot, precision);
    if (placement == PocketTtsModelPlacement::aneState &&
        !ModelCompleteness::isComplete(languageRoot, {std::string(PocketNames::pocketStateFile)}))
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
            "Install the Trial 23 multifunction artifact (pocket_flowlm_mf_state.mlmodelc) at " +
            languageRoot.string() + ".");
    // The hub may lack a model of the pack: a pack that cannot load is not ready, whatever landed.
    const auto incomplete = ModelCompleteness::incompleteItems(languageRoot, required);
    if (!incomplete.empty()) {
        std::string names;
        for (const auto &name : incomplete)
            names += (names.empty() ? "" : ", ") + name;
        throw PocketTTSError::modelNotFound("PocketTTS " + pack + " pack is missing " + names + " at " +
                                            languageRoot.string() + " after its download");
    }
    if (twentyFourLayers)
        tryEnsureEncoderRecoverPinv(repoDir, options.stop);
    return languageRoot;
}

fs::path ensureMimiEncoder(const std::optional<fs::path> &directory, std::stop_token stop) {
    const auto repoDir = repositoryFolder(downloaderCacheRoot(directory));
    const auto encoder = repoDir / PocketNames::mimiEncoderFile;
    if (ModelCompleteness::isCompleteBundle(encoder)) {
        downloaderLogger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repoDir);
    downloaderLogger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::CallOptions options;
    options.stop = stop;
    ModelHub::download(Repo::pocketTts, std::string(PocketNames::mimiEncoderFile), repoDir,
                       DownloadConfig::defaultConfig(), {}, {}, std::nullopt, options);
    if (!ModelCompleteness::isCompleteBundle(encoder))
        throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return encoder;
}

std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                              const std::optional<fs::path> &directory,
                                              std::stop_token stop) {
    const std::string pack(rawValue(language));
    const std::string repoPath = packRepoPath(language, std::string(PocketNames::mimiEncoderV3File));
    try {
        const auto repoDir = repositoryFolder(downloaderCacheRoot(directory));
        const auto encoder = repoDir / repoPath;
        if (packEncoderComplete(repoDir, repoPath))
            return encoder;
        fs::create_directories(repoDir);
        downloaderLogger().info("Downloading per-language Mimi encoder for " + pack + " voice cloning...");
        ModelHub::CallOptions options;
        options.stop = stop;
        const auto download = [&] {
            ModelHub::download(Repo::pocketTts, repoPath, repoDir, DownloadConfig::defaultConfig(), {}, {},
                               std::nullopt, options);
        };
        download();
        if (packEncoderComplete(repoDir, repoPath))
            return encoder;
        downloaderLogger().warning("Per-language Mimi encoder bundle for " + pack +
                                   " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        fs::remove_all(encoder, ignored);
        download();
        if (packEncoderComplete(repoDir, repoPath))
            return encoder;
        downloaderLogger().warning("Per-language Mimi encoder unavailable or incomplete for " + pack +
                                   "; falling back to the shared encoder + reprojection.");
        return std::nullopt;
    } catch (...) {
        const auto error = std::current_exception();
        Cancellation::rethrowIfCancellation(error);
        downloaderLogger().warning("Failed to fetch per-language Mimi encoder for " + pack + ": " +
                                   DownloadError::describe(error) +
                                   ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

PocketTtsVoiceData ensureVoice(const std::string &name, PocketTtsLanguage language,
                               const fs::path &languageRoot, std::stop_token stop) {
    const std::string kept = PocketTtsConstantsLoader::reducedVoiceName(name);
    if (kept.empty())
        throw PocketTTSError::processingFailed("Invalid voice name: " + name);
    const std::string fileName = kept + ".safetensors";
    const auto target = languageRoot / PocketNames::constantsBinDir / fileName;
    const std::string pack(rawValue(language));
    const auto fetch = [&] {
        fs::create_directories(target.parent_path());
        const auto bytes = downloaderFetchFile(
            packRepoPath(language, "constants_bin/" + fileName), kept + " voice prompt (" + pack + ")",
            target,
            "Downloading voice '" + kept + "' for " + pack + " from HuggingFace (" + fileName + ")...", stop,
            HubFileCheck::ofFile(
                [&](const fs::path &received) { PocketTtsConstantsLoader::loadVoiceSnapshot(received, kept); }));
        downloaderLogger().info("Downloaded voice '" + kept + "' (" + std::to_string(bytes / 1024) + " KB)");
    };
    // A cached voice that does not read (cut short, damaged) is fetched once more.
    const CachedCopy copy{
        "PocketTTS voice '" + kept + "' (" + pack + ")", {target}, fetch, &downloaderLogger(), stop};
    copy.fetchMissing([&] { return downloaderExists(target); });
    return copy.use<PocketTtsVoiceData>(
        [&] { return PocketTtsConstantsLoader::loadVoice(name, languageRoot); });
}

bool shouldSkipAsset(const std::string &path, const std::set<std::string> &required) {
    std::vector<std::string> components;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const std::string &last = components.back();
    const auto endsWith = [](const std::string &text, std::string_view suffix) {
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (last == ".DS_Store" || last == "verify.wav")
        return true;
    if (endsWith(last, ".mlpackage"))
        return true;
    if (path.find(".mlpackage/") != std::string::npos)
        return true;
    for (const auto &component : components)
        if (endsWith(component, ".mlmodelc")) {
            if (!required.count(component))
                return true;
            break;
        }
    for (const auto &component : components)
        if (component == "constants")
            return true;
    return false;
}

} // namespace DuzezorEduzu::PocketTtsResourceDownloader
