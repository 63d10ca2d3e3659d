// Loading the Nemotron-3 model set from a folder or from the hub cache.
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::Nemotron3;

constexpr std::uintmax_t kNemotron3ProjectionBytes = 2097152;

std::optional<std::string> nemotron3ReadFile(const fs::path &path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::vector<float> nemotron3LittleEndianFloats(const std::string &bytes) {
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + i * 4);
        const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                   static_cast<std::uint32_t>(b[2]) << 16 |
                                   static_cast<std::uint32_t>(b[3]) << 24;
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

[[noreturn]] void nemotron3LoadFailed(const std::string &message) {
    throw Nemotron3Error(Nemotron3Error::Case::modelLoadFailed, message);
}

// White space and line breaks of any kind, as text editors leave them.
std::string nemotron3Trimmed(std::string_view text) {
    return platform::text::UnicodeText::trimmedWhiteSpace(text);
}

// Whether the folder (or a link there) holds other weights than these.
bool nemotron3CacheIsStale(const fs::path &folder) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return false;
    std::optional<std::string> marker = nemotron3ReadFile(folder / std::string(names::weightsVersionFile));
    if (marker && !platform::text::UnicodeText::isValidUtf8(*marker))
        marker.reset();
    if (marker)
        marker = nemotron3Trimmed(*marker);
    const std::string current = nemotron3Trimmed(names::weightsVersion);
    if (marker && *marker == current)
        return false;
    Nemotron3Models::logger().info("Cached Nemotron 3 models are from " +
                                   (marker ? *marker : "an earlier release") + "; replacing with " +
                                   std::string(names::weightsVersion) + ".");
    return true;
}

// Written beside the files through a temporary name; a failure leaves the cache as it was.
void nemotron3WriteMarker(const fs::path &folder) {
    try {
        const fs::path target = folder / std::string(names::weightsVersionFile);
        const fs::path temporary =
            folder / (std::string(names::weightsVersionFile) + ".tmp-" + std::to_string(::getpid()));
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << names::weightsVersion << '\n';
            out.flush();
            if (!out) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
                return;
            }
        }
        std::error_code error;
        fs::rename(temporary, target, error);
        if (error)
            fs::remove(temporary, error);
    } catch (const std::exception &) {
    }
}

} // namespace

namespace {

// The model and its assets, read; nothing is sized by the configuration yet.
struct Nemotron3Parts {
    std::shared_ptr<platform::coreml::MLModel> model;
    std::vector<float> silenceEmbedding;
    std::optional<std::vector<float>> projection;
    double seconds = 0;
};

Nemotron3Parts nemotron3ReadParts(const Nemotron3Config &config, const fs::path &modelURL,
                                  const fs::path &assetsFolder, platform::coreml::MLComputeUnits computeUnits,
                                  bool compareShapes) {
    Nemotron3Models::checkGeometry(config);
    const auto start = std::chrono::steady_clock::now();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<platform::coreml::MLModel> model;
    std::error_code error;
    fs::path package = modelURL;
    package.replace_extension("mlpackage");
    if (fs::exists(modelURL, error))
        model = platform::coreml::MLModel::load(modelURL, configuration);
    else if (fs::exists(package, error))
        model = loadCompiledPackage(package, configuration);
    else
        nemotron3LoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                            modelURL.parent_path().string());
    // The caller's geometry against the model, before its assets are read and its arrays made.
    if (compareShapes && model)
        Nemotron3Models::checkShapes(config, *model);

    const std::string silenceName(names::silenceEmbeddingFile);
    const auto silenceBytes = nemotron3ReadFile(assetsFolder / silenceName);
    if (!silenceBytes)
        nemotron3LoadFailed("Missing " + silenceName + " in " + assetsFolder.string());
    const auto floats = static_cast<std::int64_t>(silenceBytes->size() / 4);
    if (floats != config.preEncoderDims)
        nemotron3LoadFailed(silenceName + " has " + std::to_string(floats) + " floats, expected " +
                            std::to_string(config.preEncoderDims));
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const auto bytes = nemotron3ReadFile(assetsFolder / std::string(names::preEncodeProjectionFile));
        if (!bytes || bytes->size() != kNemotron3ProjectionBytes)
            nemotron3LoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                assetsFolder.string());
        projection = nemotron3LittleEndianFloats(*bytes);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
    Nemotron3Models::logger().info(std::string("Loaded Nemotron 3 diarization model in ") + seconds + "s");
    return {std::move(model), nemotron3LittleEndianFloats(*silenceBytes), std::move(projection), elapsed};
}

} // namespace

Nemotron3Models Nemotron3Models::commonLoad(const Nemotron3Config &config, const fs::path &modelURL,
                                            const fs::path &assetsFolder,
                                            platform::coreml::MLComputeUnits computeUnits) {
    Nemotron3Parts parts = nemotron3ReadParts(config, modelURL, assetsFolder, computeUnits, true);
    return Nemotron3Models(config, std::move(parts.model), std::move(parts.silenceEmbedding),
                           std::move(parts.projection), parts.seconds);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config &config, const fs::path &directory,
                                      platform::coreml::MLComputeUnits computeUnits) {
    const fs::path folder = callerFolder(directory);
    return commonLoad(config, folder / config.modelFileName, folder, computeUnits);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config &config,
                                                     std::optional<fs::path> cacheDirectory,
                                                     platform::coreml::MLComputeUnits computeUnits,
                                                     DownloadProgressHandler progressHandler,
                                                     const ModelHub::CallOptions &options) {
    checkGeometry(config);
    const Repo repo = Repo::nemotron3Diarization;
    const fs::path base =
        cacheDirectory ? callerFolder(*cacheDirectory) : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = base / std::string(folderName(repo));
    const std::string subPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = folder / subPath;
    // Setting a stale cache aside empties the folder another preset may be filling: never at once.
    const DestinationLock lock(folder, options.stop);
    // A stale cache is set aside whole (a link there as a link): it goes once the current release is in
    // place and comes back when that cannot be had.
    std::optional<SetAside> stale;
    if (nemotron3CacheIsStale(folder))
        stale.emplace(std::vector<fs::path>{folder}, &logger());
    // Marked before the first file lands: files kept from a cut transfer are resumed by the next call,
    // not taken for an earlier release.
    fs::create_directories(folder);
    nemotron3WriteMarker(folder);

    std::vector<fs::path> assets{folder / std::string(names::silenceEmbeddingFile)};
    if (config.splitGraph)
        assets.push_back(folder / std::string(names::preEncodeProjectionFile));
    const auto fetch = [&] {
        if (!ModelCompleteness::isCompleteBundle(modelURL)) {
            logger().info("Downloading " + subPath + " from " + std::string(rawValue(repo)) + "...");
            ModelHub::download(repo, subPath, folder, DownloadConfig::defaultConfig(), progressHandler, {},
                               std::nullopt, options);
        }
        std::set<std::string> missing;
        for (const auto &asset : assets)
            if (!ModelCompleteness::isComplete(folder, {asset.filename().string()}))
                missing.insert(asset.filename().string());
        if (!missing.empty())
            ModelHub::download(
                repo, "", folder, DownloadConfig::defaultConfig(), {},
                [&](const std::string &path) { return !missing.count(fs::path(path).filename().string()); },
                std::nullopt, options);
    };
    fetch();
    // A cached model or asset that is all there but does not load is fetched once more.
    std::vector<fs::path> items{modelURL};
    items.insert(items.end(), assets.begin(), assets.end());
    const CachedCopy copy{"Nemotron 3 diarization model", items, fetch, &logger(), options.stop};
    // A geometry the model does not take is the caller's, not the cached copy's fault: compared after the
    // recovery, so it never fetches good files again.
    Nemotron3Parts parts = copy.use<Nemotron3Parts>(
        [&] { return nemotron3ReadParts(config, modelURL, folder, computeUnits, false); });
    if (parts.model)
        checkShapes(config, *parts.model);
    Nemotron3Models models(config, std::move(parts.model), std::move(parts.silenceEmbedding),
                           std::move(parts.projection), parts.seconds);
    if (stale)
        stale->discard();
    return models;
}

} // namespace DuzezorEduzu
