// Multilingual variants on the hub: the family of a language, the local cache, the tokenizer repair.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/UserFolders.h"
#include "platform/text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool variantFileExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Complete enough to load: the metadata, the tokenizer, a whole encoder, a decoder route (bare decoder and
// joint, or a fused one) and no bundle left half-fetched. A download cut short after the small files
// landed leaves a folder that has metadata.json and still needs fetching.
bool variantIsComplete(const fs::path &variant) {
    if (!variantFileExists(variant / "metadata.json") || !variantFileExists(variant / "tokenizer.json"))
        return false;
    if (!variantFileExists(variant / "encoder.mlpackage") &&
        !ModelCompleteness::isCompleteBundle(variant / "encoder.mlmodelc"))
        return false;
    const auto present = [&](const std::string &stem) {
        return ModelCompleteness::hasCompleteModel(variant, stem);
    };
    const bool hasDecoderRoute = (present("decoder") && present("joint")) ||
                                 present("decoder_joint_argmax") || present("decoder_joint_noencproj") ||
                                 present("decoder_joint");
    if (!hasDecoderRoute)
        return false;
    std::error_code error;
    for (fs::directory_iterator it(variant, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".mlmodelc" && !ModelCompleteness::isCompleteBundle(it->path()))
            return false;
    return !error;
}

// Whole model packages (and every file inside one) stay on the hub.
bool skipPackagePaths(const std::string &path) {
    return path.find(".mlpackage") != std::string::npos;
}

void downloadVariantFiles(const std::string &variantPath, const fs::path &repositoryFolder,
                          const DownloadProgressHandler &progressHandler,
                          const ModelHub::CallOptions &options) {
    ModelHub::download(Repo::nemotronMultilingual, variantPath, repositoryFolder,
                       DownloadConfig::defaultConfig(), progressHandler, skipPackagePaths, std::nullopt,
                       options);
}

// What a preload reads from the variant's folder and a download brings: the compiled models and the
// plain files beside them (packages stay on the hub, so one found here is the user's).
std::vector<fs::path> variantItems(const fs::path &variant) {
    std::vector<fs::path> items;
    std::error_code error;
    for (fs::directory_iterator it(variant, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || name.ends_with(".partial") || name.ends_with(".mlpackage") ||
            name.ends_with(".corrupt"))
            continue;
        items.push_back(it->path());
    }
    return items;
}

// Optional sign, decimal digits, nothing else.
std::optional<std::int64_t> tokenizerKeyId(const std::string &key) {
    std::string_view digits(key);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude > largest)
        return std::nullopt;
    if (negative && magnitude > largest + 1)
        return std::nullopt;
    if (negative)
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string &languageCode) {
    const std::string lowered = platform::text::UnicodeText::lowercased(std::string_view(languageCode));
    for (const char *prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (lowered.starts_with(prefix))
            return "latin";
    return "multilingual";
}

bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path &tokenizerPath,
                                                                            const fs::path &metadataPath) {
    std::int64_t blankIdx = 0;
    try {
        blankIdx = NemotronMultilingualStreamingConfig::fromFile(metadataPath).blankIdx;
    } catch (...) {
        return false;
    }
    if (!platform::sys::isRegularFile(tokenizerPath))
        return false;
    std::ifstream in(tokenizerPath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return false;
    const nlohmann::json document = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return false;
    for (const auto &[key, value] : document.items())
        if (!value.is_string())
            return false;
    for (const auto &[key, value] : document.items()) {
        if (value.get_ref<const std::string &>() != "<blank>")
            continue;
        const auto id = tokenizerKeyId(key);
        if (id && *id != blankIdx)
            return true;
    }
    return false;
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string &languageCode,
                                                                  std::int64_t chunkMs,
                                                                  const std::optional<fs::path> &to,
                                                                  DownloadProgressHandler progressHandler,
                                                                  const ModelHub::CallOptions &options) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string variantPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path modelsRoot =
        to ? callerFolder(*to) : platform::sys::applicationSupportDirectory() / "DuzezorEduzu" / "Models";
    const fs::path repositoryFolder = modelsRoot / std::string(folderName(Repo::nemotronMultilingual));
    const fs::path variantFolder = repositoryFolder / variantPath;
    // The check, the download and the tokenizer repair see one state of the variant's folder.
    const DestinationLock lock(variantFolder, options.stop);

    if (!variantIsComplete(variantFolder)) {
        logger.info("Downloading multilingual variant " + variantPath + " (.mlmodelc only)...");
        downloadVariantFiles(variantPath, repositoryFolder, progressHandler, options);
        // The hub lists what it has: a variant it lacks a model of is not ready, whatever landed.
        if (!variantIsComplete(variantFolder))
            throw DownloadError::modelMissing(std::string(folderName(Repo::nemotronMultilingual)),
                                              {variantPath});
        return variantFolder;
    }

    const fs::path tokenizerPath = variantFolder / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(tokenizerPath, variantFolder / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + variantFolder.string());
        return variantFolder;
    }
    logger.warning("Cached tokenizer.json at " + tokenizerPath.string() +
                   " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
    const fs::path quarantine = variantFolder / "tokenizer.json.corrupt";
    std::error_code ignored;
    // Whatever an earlier run left at the quarantine's name (a folder too) is the library's own.
    fs::remove_all(quarantine, ignored);
    fs::rename(tokenizerPath, quarantine);
    try {
        downloadVariantFiles(variantPath, repositoryFolder, progressHandler, options);
    } catch (...) {
        const std::string description = ASRError::describe(std::current_exception());
        // A tokenizer that did land before the failure is the fixed one: it stays, and so does the
        // quarantine.
        if (!variantFileExists(tokenizerPath))
            fs::rename(quarantine, tokenizerPath, ignored);
        // A stop is the caller's answer, not a failed repair to work around.
        Cancellation::rethrowIfCancellation(std::current_exception(), options.stop);
        logger.warning("Could not re-download tokenizer.json (" + description + "); keeping the cached copy");
        return variantFolder;
    }
    if (!variantFileExists(tokenizerPath)) {
        // The hub's variant has no tokenizer.json: the old one, flaw and all, beats none.
        fs::rename(quarantine, tokenizerPath, ignored);
        logger.warning("The hub has no tokenizer.json for " + variantPath + "; keeping the cached copy");
        return variantFolder;
    }
    fs::remove(quarantine, ignored);
    logger.info("Repaired tokenizer.json for " + variantPath);
    return variantFolder;
}

std::shared_ptr<const SharedNemotronMultilingualModels>
StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string &languageCode, std::int64_t chunkMs, const std::optional<fs::path> &to,
    std::optional<platform::coreml::MLModelConfiguration> configuration,
    DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const fs::path variant = downloadVariant(languageCode, chunkMs, to, progressHandler, options);
    const fs::path variantPath = variant.parent_path().filename() / variant.filename();
    const fs::path repositoryFolder = variant.parent_path().parent_path();
    // A cached variant that is all there but does not load is fetched once more.
    const AppLogger logger("NemotronMultilingualStreaming");
    const CachedCopy copy{"Nemotron multilingual variant " + variantPath.string(), variantItems(variant),
                          [&] {
                              const DestinationLock lock(variant, options.stop);
                              downloadVariantFiles(variantPath.string(), repositoryFolder, progressHandler,
                                                   options);
                          },
                          &logger, options.stop};
    return copy.use<std::shared_ptr<const SharedNemotronMultilingualModels>>(
        [&] { return preloadShared(variant, configuration); });
}

} // namespace DuzezorEduzu
